// Choice of the page parser classes for a table, by its registered name.
#include <memory>

#include "dbfile/TableParser.h"
#include "parser/FreeBlockPagesParser.h"
#include "parser/FreePagesParser.h"

std::unique_ptr<CPagePaser> CTableParser::CreateFreeBlockPagesParser(std::string /*name*/) {
    return std::make_unique<CFreeBlockPagesParser>(dbPath, owner, recordList.get());
}

std::unique_ptr<CPagePaser> CTableParser::CreateFreePagesParser(std::string /*name*/) {
    return std::make_unique<CFreePagesParser>(dbPath, owner, recordList.get());
}
