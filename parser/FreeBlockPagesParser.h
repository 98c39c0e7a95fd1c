// The freeblock scanner: recovers deleted rows of one table from the table's own b-tree pages.
// It walks the b-tree from the root page, collecting leaf and interior pages, then reads each
// collected page and hands every freeblock, and on request the unallocated gap, to the record
// decoders. The application profiles derive from it and replace slots 4 to 6.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "parser/PagePaser.h"

// A freeblock as the host's walk takes it: its header (Freeblock, format/BtreePage.h) and its
// size cut at the page end.
struct FreeBlock {
    std::uint16_t next = 0;
    std::int64_t declaredSize = 0;  // as stored
    std::int64_t size = 0;          // cut to what remains of the page from the offset
};

// The log lines of one freeblock walk (function, source, and the line and text of each).
struct FreeBlockWalkLog {
    const char* function;
    const char* source;
    int oversizeLine;
    const char* oversize;  // the freeblock offset is not inside the page
    int largeLine;
    const char* large;  // the declared size is not below the page size
    int nextLine;
    const char* next;  // the chain goes on
};

class CFreeBlockPagesParser : public CPagePaser {
public:
    CFreeBlockPagesParser(std::wstring dbPath, CDbFileClass* owner, DeletedRecordList* recordList);
    ~CFreeBlockPagesParser() override;

    // Scans the collected pages: freeblocks (and with SCAN_UNALLOCATED_SPACE the gap) of every
    // leaf page, then with SCAN_INTERIOR_PAGES freeblocks and gap of every interior page.
    int ParserPages() override;
    // Collects the pages of the b-tree whose root is `rootPageNo`.
    int GetTablePages(IParseCallback* callback, std::string tableName, int rootPageNo,
                      int pageSize) override;
    // Decodes the freeblock at `freeblockOffset` with three trial cell shapes, then the rest
    // of the page's freeblock chain.
    int ParserFreeBlockPayload(std::FILE* file, std::uint16_t freeblockOffset,
                               const unsigned char* page) override;

    // The signature-driven freeblock walk of the profiles: tests every position of the
    // freeblock but the last `span` with slot 5 and decodes a record from `backOffset` bytes
    // before each match. Continues with the rest of the chain through slot 4.
    int ParserPayloadValuleEx(std::FILE* file, std::uint16_t freeblockOffset,
                              const unsigned char* page, int span, int backOffset);

    // Lists page `pageNo` and, for an interior page, everything below it. -1 when the page
    // starts at or beyond the end of the file.
    int CollectTablePage(int pageNo);

protected:
    // The first and last steps every freeblock walk shares. OpenFreeBlock refuses (empty) a
    // null argument, an offset outside the page, a header that does not fit in the page
    // (left out: its chain ends there) and a declared size of at least the page size, logging
    // the two limits. FollowFreeBlockChain logs and hands the next freeblock to slot 4.
    std::optional<FreeBlock> OpenFreeBlock(std::FILE* file, std::uint16_t freeblockOffset,
                                           const unsigned char* page, const FreeBlockWalkLog& log);
    void FollowFreeBlockChain(std::FILE* file, std::uint16_t freeblockOffset,
                              const FreeBlock& block, const unsigned char* page,
                              const FreeBlockWalkLog& log);

    // Hands the next freeblock of a chain to slot 4. A chain is walked one block at a time
    // without nesting, and only forwards: in a sound page every next freeblock lies after the
    // current one, so a pointer that does not ends the walk (a loop or a damaged page).
    //
    // This is the host's own walk of the chain, not BtreePage::Freeblocks: every block goes
    // through slot 4, which the profiles replace; the first block is taken wherever the header
    // read at offset 0 points (before the end of the cell-pointer array too); and a block whose
    // offset or declared size is not below the page size ends the walk with a log line. Its
    // rows and log lines are the host's, so it stays as it is.
    void ContinueFreeBlockChain(std::FILE* file, std::uint16_t current, std::uint16_t next,
                                const unsigned char* page);

private:
    int ScanPage(std::FILE* file, std::int32_t pageNo, bool interior, bool checkFileSize);
    bool chainActive_ = false;
    std::uint16_t pendingNext_ = 0;
};
