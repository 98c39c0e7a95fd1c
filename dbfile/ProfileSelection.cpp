// Choice of the page parser classes for a table, by its registered name. The rules are tried
// in order and the first that passes decides: the message table first, then the profiles in
// the order of ScanDelType/Profiles.def; a name no rule takes gets the generic scanners. Every
// test is on the bytes of the name as registered (marker included), case-sensitive.
#include <memory>
#include <string>

#include "ScanDelType/CSmsDelScan.h"
#include "ScanDelType/ProfileParsers.h"
#include "dbfile/TableParser.h"
#include "parser/FreeBlockPagesParser.h"
#include "parser/FreePagesParser.h"

namespace {

using Factory = std::unique_ptr<CPagePaser> (*)(const std::wstring&, CDbFileClass*,
                                                DeletedRecordList*);

template <class Parser>
std::unique_ptr<CPagePaser> Make(const std::wstring& path, CDbFileClass* owner,
                                 DeletedRecordList* list) {
    return std::make_unique<Parser>(path, owner, list);
}

struct Rule {
    RuleKind kind;
    const char* pattern;
    Factory freeBlock;
    Factory freeList;
    const char* name;  // the parser name rows found by this profile carry
    const char* freeBlockClass;
    const char* freeListClass;
};

bool Contains(const std::string& name, const char* pattern) {
    return name.find(pattern) != std::string::npos;
}

bool Passes(const Rule& rule, const std::string& name) {
    switch (rule.kind) {
        case RuleKind::Equals:
            return name == rule.pattern;
        case RuleKind::Contains:
            return Contains(name, rule.pattern);
        case RuleKind::QQMipad:
            return Contains(name, rule.pattern) &&
                   (Contains(name, "tb_c2cMsg_") || Contains(name, "tb_TroopMsg_"));
    }
    return false;
}

const Rule kRules[] = {
    {RuleKind::Equals, "message", Make<CSMSFreeBlockPagesParser>, Make<CSMSFreePagesParser>,
     "message", "CSMSFreeBlockPagesParser", "CSMSFreePagesParser"},
#define PROFILE(id, blockClass, listClass, kind, pattern, ...) \
    {RuleKind::kind, pattern, Make<blockClass>, Make<listClass>, #id, #blockClass, #listClass},
#include "ScanDelType/Profiles.def"
#undef PROFILE
};

const Rule kGeneric = {RuleKind::Equals,       "",        Make<CFreeBlockPagesParser>,
                       Make<CFreePagesParser>, "generic", "CFreeBlockPagesParser",
                       "CFreePagesParser"};

const Rule& RuleFor(const std::string& name) {
    for (const Rule& rule : kRules) {
        if (Passes(rule, name)) return rule;
    }
    return kGeneric;
}

}  // namespace

ParserChoice ChooseParsers(const std::string& tableName) {
    const Rule& rule = RuleFor(tableName);
    return {rule.name, rule.freeBlockClass, rule.freeListClass};
}

std::unique_ptr<CPagePaser> CTableParser::CreateFreeBlockPagesParser(std::string name) {
    const Rule& rule = RuleFor(name);
    std::unique_ptr<CPagePaser> parser = rule.freeBlock(dbPath, owner, recordList.get());
    parser->parserName = rule.name;
    return parser;
}

std::unique_ptr<CPagePaser> CTableParser::CreateFreePagesParser(std::string name) {
    const Rule& rule = RuleFor(name);
    std::unique_ptr<CPagePaser> parser = rule.freeList(dbPath, owner, recordList.get());
    parser->parserName = rule.name;
    return parser;
}
