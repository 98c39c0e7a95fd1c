#include "tests/figures/FigureText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace {

std::string Shown(const ReportedValue& value) {
    if (!value.bytes) return value.serialType == 8 ? "0" : value.serialType == 9 ? "1" : "-";
    std::string text;
    const bool textual = value.serialType >= 13 && value.serialType % 2 == 1;
    for (const char c : value.bytes->substr(0, 24)) {
        const auto b = static_cast<unsigned char>(c);
        if (textual && b >= 0x20 && b < 0x7F) {
            text.push_back(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            text += "\\x";
            text.push_back(kHex[b >> 4]);
            text.push_back(kHex[b & 15]);
        }
    }
    return text;
}

}  // namespace

std::string Count(std::size_t value, bool available) {
    return available ? std::to_string(value) : "n/a";
}

std::string Share(std::size_t part, std::size_t whole, bool available) {
    if (!available) return "n/a";
    if (whole == 0) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buffer;
}

void TextTable::Print(std::ostream& out) const {
    std::vector<std::size_t> widths;
    const auto measure = [&widths](const std::vector<std::string>& cells) {
        if (widths.size() < cells.size()) widths.resize(cells.size(), 0);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths[i] = std::max(widths[i], cells[i].size());
        }
    };
    for (const auto& line : header_) measure(line);
    for (const auto& row : rows_) measure(row);
    std::size_t total = 0;
    for (const std::size_t width : widths) total += width + 2;

    const auto line = [&out, &widths](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::string cell = i < cells.size() ? cells[i] : "";
            const std::string pad(widths[i] - cell.size(), ' ');
            if (i > 0) text += "  ";
            text += i == 0 ? cell + pad : pad + cell;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out << text << "\n";
    };
    for (const auto& cells : header_) line(cells);
    out << std::string(total - 2, '-') << "\n";
    for (const auto& row : rows_) {
        if (row.empty()) {
            out << std::string(total - 2, '-') << "\n";
        } else {
            line(row);
        }
    }
}

std::string Slug(const std::string& name) {
    std::string slug;
    for (const char c : name) slug.push_back(c == ' ' ? '-' : c);
    return slug;
}

std::string FreshDirectory(const std::string& base, const std::string& prefix,
                           const std::string& name) {
    const std::string directory = base + "/" + (prefix.empty() ? "" : prefix + "-") + Slug(name);
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

std::string RowText(const ReportedRow& row) {
    std::ostringstream out;
    out << row.table << " " << dbsalvage_region_name(row.region) << " page " << row.page
        << " offset " << row.offset << " " << dbsalvage_header_name(row.header) << " "
        << dbsalvage_attribution_name(row.attribution) << " " << row.parser;
    if (!row.places.empty() && row.places[0].image != DBSALVAGE_IMAGE_MAIN) {
        out << " " << dbsalvage_image_name(row.places[0].image) << ":" << row.places[0].frame << ":"
            << dbsalvage_state_name(row.places[0].state);
    }
    out << " [";
    for (const ReportedValue& value : row.values) {
        out << " " << value.serialType << ":" << Shown(value);
    }
    out << " ]";
    return out.str();
}
