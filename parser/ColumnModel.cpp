// The column model: names and normalised types taken from a table's CREATE TABLE text. The
// parsing is textual on purpose: the text inside the outer parentheses is cut at every comma,
// each piece's first word is the column name, and the rest is classified by the type keywords
// it contains anywhere (so words in constraints and defaults count too).
#include <cstring>

#include "parser/PagePaser.h"
#include "platform/Log.h"

namespace {

struct Keyword {
    const char* upper;
    const char* lower;
    const char* type;  // nullptr: the key rule ("NULL" with PRIMARY KEY AUTOINCREMENT, else "INT")
};

// Searched in this order; the first keyword found in the declaration decides.
constexpr Keyword kKeywords[] = {
    {"INT", "int", nullptr},           {"NUM", "num", nullptr},       {"REAL", "real", nullptr},
    {"FLOAT", "float", nullptr},       {"DOUBLE", "double", nullptr}, {"LONG", "long", nullptr},
    {"TEXT", "text", "TEXT"},          {"BLOB", "blob", "BLOB"},      {"CHAR", "char", "TEXT"},
    {"TIMESTAMP", "timestamp", "INT"}, {"STRING", "string", "TEXT"},  {"BOOL", "bool", "INT"},
};

bool Contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// Strips spaces (0x20 only) from both ends.
std::string TrimSpaces(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

const char* ClassifyDeclaration(const std::string& declaration) {
    for (const Keyword& keyword : kKeywords) {
        if (!Contains(declaration, keyword.upper) && !Contains(declaration, keyword.lower)) {
            continue;
        }
        if (keyword.type != nullptr) return keyword.type;
        // An INTEGER PRIMARY KEY AUTOINCREMENT column lives in the rowid; the record holds NULL.
        const bool autoincrementKey = Contains(declaration, "PRIMARY KEY AUTOINCREMENT") ||
                                      Contains(declaration, "primary key autoincrement");
        return autoincrementKey ? "NULL" : "INT";
    }
    return nullptr;
}

}  // namespace

void CPagePaser::SplitByChars(const std::string& text, const std::string& separators,
                              std::vector<std::string>& pieces) {
    std::size_t start = 0;
    for (std::size_t j = text.find_first_of(separators); j != std::string::npos;
         j = text.find_first_of(separators, start)) {
        pieces.push_back(text.substr(start, j - start));
        start = j + 1;
    }
    pieces.push_back(text.substr(start));
}

ColumnModel ParseColumnModel(const std::string& sql) {
    ColumnModel model;
    if (sql.empty()) return model;
    // The column list runs from after the first "(" to before the last character.
    const std::size_t open = sql.find('(');
    const std::size_t from = open == std::string::npos ? 0 : open + 1;
    const std::size_t to = sql.size() - 1;
    const std::string columnList = from < to ? sql.substr(from, to - from) : std::string();

    std::vector<std::string> pieces;
    CPagePaser::SplitByChars(columnList, ",", pieces);
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        const std::string trimmed = TrimSpaces(piece);
        const std::size_t space = trimmed.find(' ');
        const std::string name = trimmed.substr(0, space);
        model.names.push_back(name);
        const std::string declaration =
            space == std::string::npos ? std::string() : TrimSpaces(trimmed.substr(space));

        const char* type = nullptr;
        if (declaration.empty()) {
            if (name == "bubbleid" || name == "int") {
                type = "INT";
            } else if (name.find('\'') != std::string::npos) {
                type = "TEXT";
            }
        } else {
            type = ClassifyDeclaration(declaration);
        }
        if (type != nullptr) {
            model.types.emplace_back(type);
            model.typedNames.push_back(name);
        }
    }
    return model;
}

int CPagePaser::CParserMasterTableSQL(std::string sql) {
    if (sql.empty()) return 0;
    ColumnModel model = ParseColumnModel(sql);
    columnNames.insert(columnNames.end(), model.names.begin(), model.names.end());
    columnTypes.insert(columnTypes.end(), model.types.begin(), model.types.end());
    if (columnTypes.size() != columnNames.size()) {
        WriteLog(kLogInfo, "CPagePaser::CParserMasterTableSQL", "CPagePaser", 280,
                 "[CPagePaser] : Table field and its type NOT equal");
    }
    return 0;
}
