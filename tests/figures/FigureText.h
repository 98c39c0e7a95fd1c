// What the figures programs share: a plain-text table, counts and shares as its cells, the
// directory each situation's databases are made in, and a reported row as one line of text.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/GroundTruth.h"

// A count, or "n/a" when the run it comes from did not run.
std::string Count(std::size_t value, bool available = true);
// part / whole as a percentage with one decimal, "-" when whole is 0, "n/a" when unavailable.
std::string Share(std::size_t part, std::size_t whole, bool available = true);

// A plain-text table: a header of one or more lines, the first column left-aligned and the
// others right-aligned, each as wide as its widest cell.
class TextTable {
public:
    explicit TextTable(std::vector<std::vector<std::string>> header) : header_(std::move(header)) {}
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    void Rule() { rows_.emplace_back(); }
    void Print(std::ostream& out) const;

private:
    std::vector<std::vector<std::string>> header_;
    std::vector<std::vector<std::string>> rows_;
};

// A situation's name with its spaces as dashes, for a directory name.
std::string Slug(const std::string& name);
// base/prefix-slug(name) (base/slug(name) without a prefix), emptied and made anew.
std::string FreshDirectory(const std::string& base, const std::string& prefix,
                           const std::string& name);

// A reported row as one line: its table, where it stood, how it was read, the image it came
// from when not the database file, and its values (serial type and the first bytes).
std::string RowText(const ReportedRow& row);
