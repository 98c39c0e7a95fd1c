// Fuzz target: one page of arbitrary bytes through every page-level scan of every parser class
// (the generic scanners, the message profile and each signature profile): the learning step,
// the freeblock walk, the gap search and the whole-page search; then through the extended
// recovery's cell readings at every offset, whole and freed, for tables of a few shapes, with
// overflow chains read from the same page.
//
// Input: byte 0 picks the page size (512 << (b % 8)), byte 1 the table name (and so the
// parser pair) and the column model; the rest is the page, zero-padded or cut to the page size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DeletedRecord.h"
#include "dbfile/TableParser.h"
#include "format/BtreePage.h"
#include "parser/PagePaser.h"
#include "parser/RecordList.h"
#include "recovery/TableShape.h"
#include "recovery/extended/CellCarver.h"

namespace {

const char* const kTableNames[] = {
    "inbox",
    "message",
    "handle",
    "chat",
    "call",
    "ZCALLRECORD",
    "ZWAMESSAGE",
    "ZICCLOUDSYNCINGOBJECT",
    "ZICNOTEDATA",
    "ZKIKMESSAGE",
    "Chat_1",
    "ZVIBERMESSAGE",
    "bookmarks",
    "history_visits",
    "ABPersonFullTextSearch_content",
    "ABPerson",
    "ABMultiValue",
    "ZMESSAGE",
    "ZCHAT",
    "tb_c2cMsg_1.mipadqq",
    "tb_c2cMsg_1",
    "tb_TroopMsg_1",
};
constexpr std::size_t kTableCount = sizeof kTableNames / sizeof kTableNames[0];

const std::vector<std::string> kColumnModels[] = {
    {"INT", "TEXT", "TEXT", "INT"},
    {"NULL", "TEXT", "TEXT", "INT", "TEXT", "INT", "TEXT", "TEXT", "BLOB", "INT", "INT", "TEXT"},
    {"INT", "INT", "INT", "INT", "INT", "INT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "BLOB"},
    {"TEXT"},
    {},
};
constexpr std::size_t kModelCount = sizeof kColumnModels / sizeof kColumnModels[0];

std::FILE* AnyFile() {
    static std::FILE* file = std::tmpfile();
    return file;
}

void Scan(CPagePaser& parser, const std::vector<unsigned char>& page, bool freeBlockClass) {
    const unsigned char* data = page.data();
    if (freeBlockClass) {
        // As the freeblock scanner's page loop reads a page, for both of its phases.
        const BtreePage header = parser.PageHeader(data);
        parser.LearnCellShape(data);
        const std::uint16_t firstFreeBlock = header.firstFreeblock();
        if (firstFreeBlock != 0) parser.ParserFreeBlockPayload(AnyFile(), firstFreeBlock, data);
        const int contentStart = header.contentStartField();
        const auto gapStart = static_cast<int>(header.gapStart());
        parser.ParserUnallocatedSpace(data, gapStart, contentStart - gapStart);
    }
    parser.ParserUnallocatedSpace(data, 0, parser.pageSize);
}

// The extended recovery's readings at every offset of the page.
void Carve(const std::vector<unsigned char>& page) {
    const auto size = static_cast<std::uint32_t>(page.size());
    // Every overflow page is this page again, so chains loop and must end by their bounds.
    CellCarver carver(
        size, size - page[0] % 64,
        [&page](std::int64_t, std::vector<unsigned char>& buffer) {
            buffer = page;
            return true;
        },
        [](std::int64_t pageNo) { return pageNo % 3 != 0; });
    const std::vector<TableShape> shapes = {
        MakeTableShape("t", "", 2,
                       {{"id", "INTEGER", Affinity::Integer}, {"a", "TEXT", Affinity::Text}},
                       {1, 0}, false),
        MakeTableShape("u", "", 3,
                       {{"a", "", Affinity::Blob},
                        {"b", "REAL", Affinity::Real},
                        {"c", "NUMERIC", Affinity::Numeric}},
                       {0, 0, 0}, false),
        MakeTableShape("v", "", 4, {{"a", "TEXT", Affinity::Text}}, {0}, false)};
    const auto end = static_cast<std::int64_t>(page.size());
    std::size_t kept = 0;
    for (std::int64_t at = 0; at < end; ++at) {
        if (carver.IntactCell(page.data(), at, end)) ++kept;
        // The same bytes as index cells (WITHOUT ROWID rows, index entries), leaf and interior.
        for (const bool interior : {false, true}) {
            if (carver.IntactIndexCell(page.data(), at, end, interior)) ++kept;
        }
        if (!carver.LooksFreed(page.data(), at, end)) continue;
        for (const TableShape& shape : shapes) {
            if (carver.FreedIndexCell(page.data(), at, end, shape)) ++kept;
        }
        kept += carver.FreedCell(page.data(), at, end, nullptr).size();
        for (const TableShape& shape : shapes) {
            for (const CarvedRecord& record : carver.FreedCell(page.data(), at, end, &shape)) {
                kept += record.values.size() + (shape.Score(record.serialTypes) >= 0 ? 1 : 0);
            }
        }
    }
    static_cast<void>(kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 2) return 0;
    const int pageSize = 512 << (input[0] % 8);
    const char* table = kTableNames[input[1] % kTableCount];
    const std::vector<std::string>& model = kColumnModels[(input[1] / kTableCount) % kModelCount];
    std::vector<unsigned char> page(static_cast<std::size_t>(pageSize), 0);
    for (std::size_t i = 2; i < size && i - 2 < page.size(); ++i) page[i - 2] = input[i];

    DeletedRecordList list;
    {
        CTableParser driver(nullptr, L"", table, pageSize);
        for (const bool freeBlockClass : {true, false}) {
            std::unique_ptr<CPagePaser> parser = freeBlockClass
                                                     ? driver.CreateFreeBlockPagesParser(table)
                                                     : driver.CreateFreePagesParser(table);
            parser->recordList = &list;
            parser->pageSize = pageSize;
            parser->columnTypes = model;
            Scan(*parser, page, freeBlockClass);
        }
    }
    FreeRecordList(&list);
    Carve(page);
    return 0;
}
