/*
 * Chooses under which names and in how many SQLite tables the rows of a recovered table are
 * stored. Find returns a known layout or registers a new one and hands its parts back as pending;
 * the caller then reports the outcome with Made, which takes the names, or with Forget, which
 * drops the layout. One of the two has to follow a new layout before the next Find, because until
 * then its names still count as free.
 */
#include "cli/SqliteLayout.h"

#include <fmt/format.h>

#include "cli/Columns.h"

namespace cli {

namespace {

// The parts of a layout named `name`: the fields of `table` in order, in parts of at most
// `room` value columns (0: all in one), a field's columns never apart.
std::vector<Part> Partition(const TableData& table, const std::string& name, std::size_t room) {
    std::vector<Part> parts(1);
    for (std::size_t c = 0; c < table.columns.size();) {
        // A field can have several columns side by side; `end` is moved past all that share its
        // number, so they are placed together.
        std::size_t end = c + 1;
        while (end < table.columns.size() && table.columns[end].field == table.columns[c].field) {
            ++end;
        }
        // Find gives at least 3 for a non-zero `room`. With room 4 and fields of 1, 3 and 2
        // columns, the first part takes two fields and the third starts a new part.
        if (room != 0 && parts.back().columns.size() + (end - c) > room) {
            parts.push_back(Part{});
            parts.back().first = table.columns[c].field;
        }
        Part& part = parts.back();
        if (part.columns.empty()) part.first = table.columns[c].field;
        for (std::size_t i = c; i < end; ++i) part.columns.push_back(i);
        // Counts fields, not columns: from first field 2 to field 4 makes 3.
        part.count = table.columns[c].field + 1 - part.first;
        c = end;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].name = i == 0 ? name : fmt::format("{}_part{}", name, i + 1);
    }
    return parts;
}

}  // namespace

Layouts::Layouts(const std::vector<std::string>& ownTables) {
    for (const std::string& table : ownTables) {
        taken_.insert(FoldedName(table));
        // Kept apart from `taken_`, which also grows with the evidence's tables, so that a clash
        // can be explained by its cause.
        own_.insert(FoldedName(table));
    }
}

Layout* Layouts::Find(const TableData& table, std::size_t columnLimit, std::vector<Part>* pending,
                      std::string* note) {
    std::string wanted = table.name.empty() ? std::string("table") : table.name;
    std::vector<std::string> reasons;
    if (FoldedName(wanted).compare(0, 7, "sqlite_") == 0) {
        wanted = "_" + wanted;
        reasons.emplace_back("names beginning with sqlite_ are the engine's own");
    }
    const std::size_t provenance = kProvenanceColumns.size();
    std::vector<std::string> columns = kProvenanceColumns;
    for (const ValueColumn& column : table.columns) columns.push_back(column.name);
    std::size_t room = 0;
    if (columns.size() > columnLimit) {
        // A part holds the provenance, its row_number and a time column with its reading.
        if (columnLimit < provenance + 1 + 3) {
            *note = "the provenance leaves no room for its columns in a SQLite table";
            return nullptr;
        }
        // The 1 is for the row number that ties the parts together. A limit of 100 with 9
        // provenance columns leaves 90; 0 stays for a table that fits whole.
        room = columnLimit - provenance - 1;
        reasons.push_back(fmt::format(
            "{} columns, with the {} of the provenance, are more than the {} a SQLite table can "
            "hold",
            table.columns.size(), provenance, columnLimit));
    }
    std::string taken;
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? wanted : wanted + "_" + std::to_string(n);
        const std::string folded = FoldedName(name);
        const auto existing = layouts_.find(folded);
        // Same name and same columns: the rows join that layout, and `pending` is left untouched.
        if (existing != layouts_.end() && existing->second.columns == columns) {
            *note = existing->second.note;
            return &existing->second;
        }
        std::vector<Part> parts = Partition(table, name, room);
        bool free = true;
        // Every part must be free: if "users_part2" is taken, the whole layout moves on to
        // "users_2".
        for (const Part& part : parts) free = free && taken_.count(FoldedName(part.name)) == 0;
        if (!free) {
            // Only the first clash is kept as the reason, since it concerns the name that was
            // wanted.
            if (taken.empty()) {
                taken = existing != layouts_.end() ? "a table of that name with other columns is "
                                                     "in the output"
                        : own_.count(folded) != 0  ? "the output keeps a table of that name"
                                                   : "the name is taken in the output";
            }
            continue;
        }
        // Placed before the reason about the column count, which is last when `room` is set.
        if (!taken.empty()) reasons.insert(reasons.end() - (room != 0 ? 1 : 0), taken);
        Layout& layout = layouts_[folded];
        layout.columns = columns;
        for (const std::string& reason : reasons) {
            layout.note += (layout.note.empty() ? "" : "; ") + reason;
        }
        std::set<std::string> inUse;
        for (const std::string& column : columns) inUse.insert(FoldedName(column));
        // Underscores are added until no column has that name, compared folded as SQLite ignores
        // case.
        while (inUse.count(FoldedName(layout.rowNumber)) != 0) {
            layout.rowNumber = "_" + layout.rowNumber;
        }
        *pending = std::move(parts);
        *note = layout.note;
        return &layout;
    }
}

void Layouts::Made(Layout& layout, std::vector<Part> parts) {
    for (const Part& part : parts) taken_.insert(FoldedName(part.name));
    layout.parts = std::move(parts);
}

// Found by address, so it must be the pointer Find returned; that pointer is invalid afterwards.
void Layouts::Forget(const Layout* layout) {
    for (auto it = layouts_.begin(); it != layouts_.end(); ++it) {
        if (&it->second == layout) {
            layouts_.erase(it);
            return;
        }
    }
}

}  // namespace cli
