#include "recovery/ExtendedScan.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "dbfile/DbFile.h"
#include "dbfile/MasterTable.h"
#include "parser/ByteReader.h"
#include "parser/Varint.h"
#include "platform/AsciiCase.h"
#include "recovery/CellCarver.h"
#include "recovery/Certainty.h"
#include "recovery/Codes.h"
#include "recovery/Connection.h"
#include "recovery/LiveRows.h"
#include "recovery/LogFiles.h"
#include "recovery/PageMap.h"
#include "recovery/PageSource.h"
#include "recovery/RecordSpill.h"
#include "recovery/RowHash.h"
#include "recovery/SchemaRows.h"

namespace {

// b-tree page header (big-endian), at offset 0 (100 on page 1):
//   0  1  page type: 2 interior index, 5 interior table, 10 leaf index, 13 leaf table
//   1  2  offset of the first freeblock, 0 for none
//   3  2  number of cells
//   5  2  start of the cell content area (0 stands for 65536)
// The header takes 8 bytes on leaf pages and 12 on interior pages; the cell pointers follow.
constexpr unsigned char kTableLeaf = 13;
constexpr unsigned char kTableInterior = 5;

// Shapes of the run: the schema table first, then the live tables, then the dropped ones.
constexpr int kSchema = 0;
constexpr int kUnattributed = -1;

// A fit to a table other than the one a record stood in needs at least one value of the class
// its column holds as a rule: a record of NULLs and untyped columns fits anything.
constexpr int kMinFitScore = 2;

struct Found {
    CarvedRecord record;
    int target = kUnattributed;
    int attribution = DBSALVAGE_TABLE_NONE;
    std::vector<CarvedPlace> places;
    const char* parser = "generic";
    std::uint32_t flags = 0;
    bool merged = false;           // another copy of the same record stands for it
    bool doubted = false;          // what its values hold takes it down to "possible"
    std::uint32_t valueFacts = 0;  // ValueFacts of its values
    // Once kept, the record's serial types and values wait in the scan's spill file, and only
    // what the later steps ask of them stays here.
    std::int64_t spilled = -1;     // where they are in the spill file; -1: in `record`
    std::uint64_t valuesHash = 0;  // of every serial type and value byte
    bool whole = false;            // no value cut or lost
    std::size_t valueCount = 0;
};

// Cuts a record's values at page offset `cut`, where another cell's bytes begin: a value that
// begins there or later is lost, one that runs past it keeps its bytes before it (partial).
void CutValuesAt(CarvedRecord& record, std::int64_t cut) {
    std::int64_t at = record.valuesStart;
    for (CarvedValue& value : record.values) {
        const std::int64_t size = SerialTypeSize(value.serialType);
        if (size > 0 && at + size > cut) {
            if (at >= cut) {
                value.hasBytes = false;
                value.bytes.clear();
                value.flags |= DBSALVAGE_VALUE_LOST;
            } else {
                value.bytes.resize(
                    std::min(value.bytes.size(), static_cast<std::size_t>(cut - at)));
                value.flags |= DBSALVAGE_VALUE_PARTIAL;
            }
            record.partial = true;
        }
        at += size;
    }
    record.end = std::min(record.end, cut);
}

// The page offset of the first live cell of a table page that begins after `at`, or the page's
// end: the page's free space holds old bytes up to there, and a live cell's bytes after.
std::int64_t NextLiveCell(const std::vector<unsigned char>& page, std::int64_t pageNo,
                          std::int64_t at) {
    const std::size_t headerAt = pageNo == 1 ? 100 : 0;
    const ByteReader reader(page.data(), page.size());
    const auto size = static_cast<std::int64_t>(page.size());
    std::int64_t next = size;
    if (headerAt >= page.size() ||
        (page[headerAt] != kTableLeaf && page[headerAt] != kTableInterior)) {
        return next;
    }
    const std::size_t pointers = headerAt + (page[headerAt] == kTableLeaf ? 8 : 12);
    const std::int64_t cells = reader.U16(headerAt + 3).value_or(0);
    for (std::int64_t i = 0; i < cells; ++i) {
        const std::optional<std::uint16_t> cell =
            reader.U16(pointers + 2 * static_cast<std::size_t>(i));
        if (!cell) break;
        if (*cell > at && *cell < next) next = *cell;
    }
    return next;
}

// Lets a record's serial types, values and overflow pages go, with the memory they held.
void DropValues(CarvedRecord& record) {
    std::vector<std::uint64_t>().swap(record.serialTypes);
    std::vector<CarvedValue>().swap(record.values);
    std::vector<std::uint32_t>().swap(record.overflowPages);
}

// Where a search keeps what it finds: the rows of the run, or the schema rows that the first
// pass looks for. Each record once, by the image and the offset of its first value byte.
struct Collection {
    std::deque<Found> rows;  // a deque: growing it never moves what it holds
    std::unordered_map<std::int64_t, std::size_t> byValuesStart;
};

// What one thread's search is at: the image it reads, and where it keeps what it finds.
struct Cursor {
    std::size_t current = 0;
    Collection* collect = nullptr;
    bool stash = true;  // rows it keeps go to the spill file (the schema pass keeps its own)
};

// The cursor of a thread of a parallel search; null on the thread that runs the scan, whose
// cursor is the scan's own.
thread_local Cursor* tCursor = nullptr;

// Images a thread of a parallel search takes at a time.
constexpr std::size_t kImageBlock = 16;

// How well a copy of a record was read: an intact header and a key read from the cell win.
int Quality(const Found& found) {
    const CarvedRecord& r = found.record;
    return (r.header == HeaderStatus::Intact      ? 8
            : r.header == HeaderStatus::TypesOnly ? 4
                                                  : 0) +
           (r.rowidStatus == RowidStatus::Decoded     ? 2
            : r.rowidStatus == RowidStatus::Estimated ? 1
                                                      : 0) +
           (r.partial ? 0 : 16);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool StartsWithCreateTable(const std::string& sql) {
    const std::string lower = Lower(sql.substr(0, 40));
    const std::size_t first = lower.find_first_not_of(" \t\r\n");
    return first != std::string::npos && lower.compare(first, 12, "create table") == 0;
}

// The profile searches' rows, captured from the host's scan of a profiled table and handed on
// one by one as the scan keeps them, so that they never pile up.
class ProfileRows final : public ScanObserver {
public:
    ProfileRows(std::uint32_t pageSize, std::function<void(Found&)> take)
        : take_(std::move(take)), pageSize_(pageSize) {}

    void PagesListed(std::size_t, bool) override {}
    void PageVisited() override {}
    void RecordKept(const CPagePaser& parser, const DeletedRecord& record,
                    const RecordOrigin& origin) override;

private:
    std::function<void(Found&)> take_;
    std::uint32_t pageSize_;
};

void ProfileRows::RecordKept(const CPagePaser& parser, const DeletedRecord& record,
                             const RecordOrigin& origin) {
    Found found;
    found.parser = parser.parserName;
    CarvedRecord& carved = found.record;
    const std::vector<FieldCandidate>* candidates = origin.candidates;
    std::int64_t typeBytes = 0;
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        const RecordField* field = record.fields[i];
        CarvedValue value;
        if (field->data != nullptr) {
            value.hasBytes = true;
            value.bytes.assign(reinterpret_cast<const char*>(field->data),
                               static_cast<std::size_t>(field->length));
        }
        if (candidates != nullptr && i < candidates->size()) {
            value.serialType = (*candidates)[i].serialType;
            if (static_cast<int>(i) != origin.rebuiltField) {
                typeBytes += VarintWidth(value.serialType);
            }
        } else if (static_cast<int>(i) == origin.onlyText && value.hasBytes) {
            value.serialType = 13 + 2 * static_cast<std::uint64_t>(value.bytes.size());
        }
        if (static_cast<int>(i) == origin.rebuiltField || static_cast<int>(i) == origin.onlyText) {
            value.flags |= DBSALVAGE_VALUE_REBUILT;
        }
        carved.serialTypes.push_back(value.serialType);
        carved.values.push_back(std::move(value));
    }
    carved.rowid = origin.rowid == RowidStatus::None ? 0 : origin.key;
    carved.rowidStatus = origin.rowid;
    carved.header = origin.header;
    carved.rebuiltField = origin.rebuiltField;
    carved.cellStart = origin.start;
    carved.valuesStart = origin.start + typeBytes;
    carved.end = carved.valuesStart;
    for (const CarvedValue& value : carved.values) {
        carved.end += static_cast<std::int64_t>(value.bytes.size());
    }
    const RowRegion region = parser.currentRegion;
    found.attribution =
        region == RowRegion::Freelist ? DBSALVAGE_TABLE_BY_FIT : DBSALVAGE_TABLE_BY_BTREE;
    found.places.push_back({region, parser.currentPage,
                            (std::int64_t{parser.currentPage} - 1) * pageSize_ + origin.start});
    take_(found);
}

class Scan {
public:
    explicit Scan(const ExtendedRun& run) : run_(run) {}
    int Run();

private:
    // A stop (dbsalvage_stop) ends the search; the rows found so far are still delivered. A
    // callback's non-zero answer ends the run: no row follows it.
    bool Stopped() const { return refused_ || run_.stop->load(); }
    // The cursor of the thread searching.
    Cursor& Here() { return tCursor != nullptr ? *tCursor : main_; }
    // Searches every image for records of `targets` into `into`, with the run's threads. Each
    // thread keeps what it finds per block of images, and the blocks join in image order, so
    // the rows and their order are the ones one thread finds. `progress`: the pass the host
    // sees progress of.
    void SearchImages(const std::vector<int>& targets, bool schemaPass, Collection& into,
                      bool progress);
    void Answer(int answer) {
        if (answer != 0) refused_ = true;
    }

    void LoadShapes();
    // Searches image `index` of images_ for records of `targets` (every table, or the schema
    // table alone in the first pass).
    void CarveImage(std::size_t index, const std::vector<int>& targets, bool schemaPass);
    // An image of a live table page other than its live one: its cells are rows as they stood
    // then, and its free space is searched as the page's.
    void CarveOlderImage(std::int64_t pageNo, const std::vector<unsigned char>& page, int owner,
                         const std::vector<int>& targets);
    void CarveTablePage(std::int64_t pageNo, const std::vector<unsigned char>& page, int owner,
                        const std::vector<int>& targets);
    // `liveImage`: the page is free in the live view and this is its live image (so a freelist
    // trunk's own bytes are known).
    void CarveFreedPage(std::int64_t pageNo, const std::vector<unsigned char>& page,
                        const std::vector<int>& targets, bool liveImage);
    // `freeblocks`: page offsets where a freeblock of the page's own chain begins, whose
    // header is the page's current word rather than a stale copy.
    void CarveRegion(std::int64_t pageNo, const unsigned char* page, std::int64_t lo,
                     std::int64_t hi, RowRegion region, int owner, int ownerAttribution,
                     const std::vector<int>& targets,
                     const std::set<std::int64_t>& freeblocks = {});
    // Gives a record its table; false when it is left out.
    bool Attribute(CarvedRecord& record, int owner, int ownerAttribution,
                   const std::vector<int>& targets, bool viaPointer, Found& found) const;
    // Keeps a record the search found. Answers whether the search may go on past its end: false
    // when it was not kept (another reading of the same bytes stands) or when what its values
    // hold leaves it in doubt, so that what may begin inside its bytes is still looked for.
    bool Keep(Found found, std::int64_t pageNo, RowRegion region);
    void CutWhereOverwritten(const unsigned char* page, CarvedRecord& record, std::int64_t hi,
                             int owner) const;
    void RecoverDroppedTables();
    void TieOldTree(int target, std::int64_t root);
    void RunProfiles();
    bool Plausible(const Found& found, const std::vector<unsigned char>& page) const;
    // The ValueFacts of a record's values; `ofWhole`, when given, receives those of its values
    // that are not cut.
    std::uint32_t ValueFactsOf(const CarvedRecord& record, std::uint32_t* ofWhole = nullptr) const;
    // Notes what a found record's values show (its ValueFacts) and whether they leave it in
    // doubt.
    void NoteValues(Found& found) const;
    // What the certainty of a found record is judged from, as it stands.
    static RowEvidence EvidenceOf(const Found& found);
    // Notes what the later steps ask of a kept record's values, and moves them to the spill
    // file when it has one.
    void Stash(Found& found);
    // The found record with its values: `found.record` itself, or `scratch` filled from the
    // spill file; null when the file cannot give them back.
    const CarvedRecord* Values(const Found& found, CarvedRecord& scratch) const;
    // Whether the record's values fit table `target`'s columns as those columns hold values as
    // a rule (an integer in an INTEGER column, text in a TEXT one), not only as their affinity
    // lets them.
    bool FitsAsARule(const CarvedRecord& record, int target) const;
    void CheckLiveRows();
    // The live rows of a table, read once.
    const LiveRows& LiveOf(int target) const;
    // Reads the live rows of each of `tables` not read yet, with `threads` threads, each
    // through a connection of its own.
    void LoadLiveRows(std::size_t threads, const std::vector<std::size_t>& tables);
    // Runs work(k) for every k below `count` on `threads` threads, each taking the next k as it
    // finishes one; `waiting`, when given, runs on this thread every 20 ms meanwhile. The first
    // failure stops the taking and is raised here once every thread has ended. With one thread
    // the work runs here, in order.
    void InParallel(std::size_t threads, std::size_t count,
                    const std::function<void(std::size_t)>& work,
                    const std::function<void()>& waiting = {});
    void MergeCopies();
    void Deliver();
    void Progress();

    // A page image the search reads: a page of the database file, a log frame or a journal
    // record.
    struct ImageRef {
        int image = DBSALVAGE_IMAGE_MAIN;
        int state = DBSALVAGE_STATE_NONE;
        std::int64_t number = 0;
        std::int64_t page = 0;
        std::int64_t offset = 0;  // of the image's first byte in its file
        int transaction = 0;
    };
    bool ReadImage(const ImageRef& image, std::vector<unsigned char>& buffer) const;

    const ExtendedRun& run_;
    PageSource source_;  // the database file
    PageSource live_;    // the live view (the database file itself when it has no log)
    PageSource wal_;
    PageSource journal_;
    std::vector<ImageRef> images_;  // the database's pages first, in page order
    PageMap map_;
    std::unique_ptr<CellCarver> carver_;
    std::vector<TableShape> shapes_;
    std::vector<const TableDescription*> descriptions_;  // of each shape
    std::vector<int> fitTargets_;  // the tables a record on a shared page may be given to
    Collection found_;
    Collection schemaRows_;
    Cursor main_{0, &found_, true};  // the cursor of the thread that runs the scan
    RecordSpill spill_;
    std::string tableWord_;  // "table" in the database's text encoding
    dbsalvage_progress progress_{};
    std::uint64_t delivered_ = 0;
    std::atomic<std::uint64_t> recordsFound_{0};  // kept by the search, for progress reports
    std::atomic<bool> refused_{false};
    sqlite3* evidence_ = nullptr;
    mutable std::vector<std::optional<LiveRows>> liveRows_;
    // The tables whose live rows the engine could not read: their rows were compared with none.
    mutable std::vector<char> liveUnread_;
};

void Scan::LoadShapes() {
    shapes_.push_back(SchemaTableShape());
    descriptions_.push_back(nullptr);
    for (const auto& d : *run_.tables) {
        const dbsalvage_table& t = d->table;
        if ((t.flags & (DBSALVAGE_TABLE_VIRTUAL | DBSALVAGE_TABLE_WITHOUT_ROWID)) != 0 ||
            t.root_page < 1 || d->columnNames.empty()) {
            continue;
        }
        std::vector<ColumnShape> columns;
        std::vector<int> keys;
        for (std::size_t i = 0; i < d->columnNames.size(); ++i) {
            columns.push_back(
                {d->columnNames[i], d->declaredTypes[i], AffinityOf(d->declaredTypes[i])});
            keys.push_back(d->columns[i].primary_key);
        }
        shapes_.push_back(MakeTableShape(d->name, d->sql, t.root_page, columns, keys, false));
        descriptions_.push_back(d.get());
    }
}

void Scan::Progress() {
    progress_.rows = delivered_;
    progress_.rows_found = recordsFound_.load();
    if (run_.callbacks->progress != nullptr && !refused_) {
        Answer(run_.callbacks->progress(run_.context, &progress_));
    }
}

bool Scan::Attribute(CarvedRecord& record, int owner, int ownerAttribution,
                     const std::vector<int>& targets, bool viaPointer, Found& found) const {
    // The page's table by its own b-tree takes what may stand in its columns; a table the page is
    // only believed to have belonged to takes a rebuilt record only as its columns are used.
    const bool strictOwner =
        ownerAttribution != DBSALVAGE_TABLE_BY_BTREE && record.header != HeaderStatus::Intact;
    if (owner >= 0 && shapes_[static_cast<std::size_t>(owner)].Score(record.serialTypes, true,
                                                                     strictOwner) >= 0) {
        found.target = owner;
        found.attribution = ownerAttribution;
        return true;
    }
    // Given to a table by its fit alone, a record must be surely a record (read through a cell
    // pointer, or with several values and its header whole or its freeblock filled exactly),
    // and every value must be of the class its column holds as a rule.
    const auto values = std::count_if(record.serialTypes.begin(), record.serialTypes.end(),
                                      [](std::uint64_t type) { return type != 0; });
    const bool sureEnough =
        viaPointer || (values >= 2 && (record.header == HeaderStatus::Intact || record.endsAtCell));
    int best = -1;
    int bestScore = -1;
    bool tie = false;
    for (const int t : sureEnough ? targets : std::vector<int>{}) {
        const int score =
            shapes_[static_cast<std::size_t>(t)].Score(record.serialTypes, false, true);
        if (score > bestScore) {
            best = t, bestScore = score, tie = false;
        } else if (score == bestScore && score >= 0) {
            tie = true;
        }
    }
    if (best >= 0 && bestScore >= kMinFitScore && !tie) {
        found.target = best;
        found.attribution = DBSALVAGE_TABLE_BY_FIT;
        return true;
    }
    // A record that fits no table is kept when it is surely a record: read through a cell
    // pointer, or with an intact header of several values that are not all NULL.
    const bool sure =
        viaPointer ||
        (record.header == HeaderStatus::Intact && record.serialTypes.size() >= 3 && values >= 2 &&
         record.rowidStatus == RowidStatus::Decoded && record.rowid > 0);
    if (!sure) return false;
    found.target = kUnattributed;
    found.attribution = DBSALVAGE_TABLE_NONE;
    return true;
}

bool Scan::FitsAsARule(const CarvedRecord& record, int target) const {
    return target >= 0 &&
           shapes_[static_cast<std::size_t>(target)].Score(record.serialTypes, false, true) >= 0;
}

std::uint32_t Scan::ValueFactsOf(const CarvedRecord& record, std::uint32_t* ofWhole) const {
    std::uint32_t facts = 0;
    if (ofWhole != nullptr) *ofWhole = 0;
    for (const CarvedValue& value : record.values) {
        const std::uint32_t one = FactsOfValue(
            static_cast<std::int64_t>(value.serialType),
            value.hasBytes ? reinterpret_cast<const unsigned char*>(value.bytes.data()) : nullptr,
            value.bytes.size(), value.flags, run_.info->text_encoding);
        facts |= one;
        if (ofWhole != nullptr && (value.flags & DBSALVAGE_VALUE_PARTIAL) == 0) *ofWhole |= one;
    }
    return facts;
}

RowEvidence Scan::EvidenceOf(const Found& found) {
    RowEvidence evidence;
    evidence.header = HeaderCode(found.record.header);
    evidence.attribution = found.attribution;
    evidence.wholeCell = found.record.wholeCell;
    evidence.values = found.valueFacts;
    return evidence;
}

void Scan::NoteValues(Found& found) const {
    // The search reads on inside a record for what its whole values hold. A record cut where a
    // later cell begins already ends there, and the search goes on from that cell.
    std::uint32_t ofWhole = 0;
    found.valueFacts = ValueFactsOf(found.record, &ofWhole);
    RowEvidence evidence = EvidenceOf(found);
    evidence.values = ofWhole;
    found.doubted = DoubtedForContent(RateRow(evidence));
}

bool Scan::Keep(Found found, std::int64_t pageNo, RowRegion region) {
    // A record of NULLs alone tells nothing, and is what stray bytes most often read as; one
    // whose values were all overwritten holds nothing of its row.
    if (std::none_of(found.record.values.begin(), found.record.values.end(),
                     [](const CarvedValue& value) {
                         return value.hasBytes || value.serialType == 8 || value.serialType == 9;
                     })) {
        return false;
    }
    static_cast<void>(pageNo);
    Cursor& here = Here();
    const ImageRef& image = images_[here.current];
    // Records are told apart by the image and the offset of their first value byte in it.
    const std::int64_t key =
        static_cast<std::int64_t>(here.current) << 20 | found.record.valuesStart;
    CarvedPlace place{region, image.page, image.offset + found.record.cellStart};
    place.image = image.image;
    place.frame = image.number;
    place.state = image.state;
    place.transaction = image.transaction;
    if (found.record.partial) found.flags |= DBSALVAGE_ROW_PARTIAL;
    NoteValues(found);
    // Another reading of the same value bytes: the one its values leave in no doubt stands.
    const auto existing = here.collect->byValuesStart.find(key);
    if (existing != here.collect->byValuesStart.end()) {
        Found& kept = here.collect->rows[existing->second];
        if (!kept.doubted || found.doubted) {
            if (!found.doubted && (kept.places.front().offset != place.offset ||
                                   kept.places.front().region != region)) {
                kept.places.push_back(place);
            }
            return false;
        }
        kept.merged = true;
        here.collect->byValuesStart.erase(existing);
    }
    found.places.insert(found.places.begin(), place);
    if (here.stash) {
        Stash(found);
    } else if (found.target != kSchema) {
        // The schema pass reads only schema rows; another table's row stays to stand for its
        // place, without its values.
        DropValues(found.record);
    }
    const bool believed = !found.doubted;
    if (here.stash) ++recordsFound_;
    here.collect->byValuesStart.emplace(key, here.collect->rows.size());
    here.collect->rows.push_back(std::move(found));
    return believed;
}

void Scan::Stash(Found& found) {
    RowHash hash;
    found.whole = true;
    for (const CarvedValue& value : found.record.values) {
        if ((value.flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0) {
            found.whole = false;
        }
        hash.AddInteger(static_cast<std::int64_t>(value.serialType));
        hash.Add(0, value.bytes.data(), value.bytes.size());
    }
    found.valuesHash = hash.value();
    found.valueCount = found.record.values.size();
    const std::int64_t at = spill_.Append(found.record);
    if (at < 0) return;  // no file, or a full disk: the values stay here
    found.spilled = at;
    DropValues(found.record);
}

const CarvedRecord* Scan::Values(const Found& found, CarvedRecord& scratch) const {
    if (found.spilled < 0) return &found.record;
    scratch = found.record;
    return spill_.Load(found.spilled, scratch) ? &scratch : nullptr;
}

void Scan::CarveRegion(std::int64_t pageNo, const unsigned char* page, std::int64_t lo,
                       std::int64_t hi, RowRegion region, int owner, int ownerAttribution,
                       const std::vector<int>& targets, const std::set<std::int64_t>& freeblocks) {
    for (std::int64_t p = lo; p + 4 <= hi;) {
        std::optional<Found> chosen;
        if (std::optional<CarvedRecord> cell = carver_->IntactCell(page, p, hi)) {
            Found found;
            if (Attribute(*cell, owner, ownerAttribution, targets, false, found)) {
                found.record = std::move(*cell);
                chosen = std::move(found);
            }
        }
        // An interior page's free space holds what it kept as a leaf, before the tree grew
        // under it: whole cells, never freed ones.
        if (!chosen && region != RowRegion::Interior && carver_->LooksFreed(page, p, hi)) {
            // Every reading of a freed cell: with the record header whole, then as a row of the
            // table the page belongs to, then of every table it may fit. A reading that fills
            // its freeblock exactly, or one of the page's own table, goes first.
            struct Reading {
                CarvedRecord record;
                int rank;
                Found found;
            };
            std::vector<Reading> readings;
            for (CarvedRecord& record : carver_->FreedCell(page, p, hi, nullptr)) {
                if (!record.exactBlock && (record.partial || !record.overflowPages.empty())) {
                    continue;
                }
                Found found;
                if (!Attribute(record, owner, ownerAttribution, targets, false, found)) continue;
                const int rank = (FitsAsARule(record, found.target) ? 16 : 0) +
                                 (record.endsAtCell ? 8 : 0) + (found.target == owner ? 4 : 0) + 2;
                readings.push_back({std::move(record), rank, std::move(found)});
            }
            std::vector<int> tables;
            if (owner >= 0) tables.push_back(owner);
            for (const int t : targets) {
                if (t != owner) tables.push_back(t);
            }
            for (const int t : tables) {
                const TableShape& shape = shapes_[static_cast<std::size_t>(t)];
                for (CarvedRecord& record : carver_->FreedCell(page, p, hi, &shape)) {
                    // A reading that does not fill its freeblock (it may have merged with the
                    // next one) must fit its columns as they are used; one that spills to
                    // overflow pages must fill it exactly.
                    if (!record.exactBlock && (record.partial || !record.overflowPages.empty())) {
                        continue;
                    }
                    // A rebuilt reading rests on its values: one lone value in a wide table is
                    // more often stray bytes than a row.
                    const auto values =
                        std::count_if(record.serialTypes.begin(), record.serialTypes.end(),
                                      [](std::uint64_t type) { return type != 0; });
                    if (values < std::min<std::ptrdiff_t>(
                                     2, static_cast<std::ptrdiff_t>(shape.columns.size()) - 1)) {
                        continue;
                    }
                    const bool own = t == owner;
                    // Rebuilt as the table's row, a cell that ends where another begins may hold
                    // what its columns can hold, where the page is the table's by its own b-tree
                    // or the cell is one of the page's own freeblocks; elsewhere (a stale header
                    // in a freed page) only what they hold as a rule.
                    const bool current =
                        ownerAttribution == DBSALVAGE_TABLE_BY_BTREE || freeblocks.count(p) != 0;
                    const bool strict = !own || !record.endsAtCell || !current;
                    const int score = shape.Score(record.serialTypes, false, strict);
                    if (score < 0 ||
                        (!own && (score < kMinFitScore || !record.endsAtCell || values < 2)))
                        continue;
                    Found found;
                    found.target = t;
                    found.attribution = t == owner ? ownerAttribution : DBSALVAGE_TABLE_BY_FIT;
                    const int rank = (FitsAsARule(record, t) ? 16 : 0) +
                                     (record.endsAtCell ? 8 : 0) + (t == owner ? 4 : 0);
                    readings.push_back({std::move(record), rank, std::move(found)});
                }
            }
            if (!readings.empty()) {
                auto best = std::max_element(
                    readings.begin(), readings.end(),
                    [](const Reading& a, const Reading& b) { return a.rank < b.rank; });
                best->found.record = std::move(best->record);
                chosen = std::move(best->found);
            }
        }
        if (!chosen) {
            ++p;
            continue;
        }
        CutWhereOverwritten(page, chosen->record, hi, owner);
        // A record left out, or kept with its values in doubt, does not hide what may begin
        // inside it.
        const std::int64_t end = chosen->record.end;
        p = Keep(std::move(*chosen), pageNo, region) ? std::max(p + 1, end) : p + 1;
    }
}

// Stale cells in a gap or on a freed page overlap when space was reused: a later cell, live at
// the time and freed since, was written over the tail of an earlier one. Where a cell of its own
// begins inside a record, the record's bytes from there are the later cell's: the values there
// are cut (partial) or lost, never read as the earlier row's.
void Scan::CutWhereOverwritten(const unsigned char* page, CarvedRecord& record, std::int64_t hi,
                               int owner) const {
    // A later cell is believed only when it is surely one: it fits the page's table by the
    // classes its columns hold, has several values, holds well-formed text free of control
    // characters and ends where its block does or another cell begins. Text of the earlier
    // record can look like anything.
    auto believed = [&](const CarvedRecord& inner) {
        if (owner < 0 ||
            (ValueFactsOf(inner) & (kValueControlCharacters | kValueMalformedText)) != 0) {
            return false;
        }
        const auto values = std::count_if(inner.serialTypes.begin(), inner.serialTypes.end(),
                                          [](std::uint64_t type) { return type != 0; });
        return values >= 2 &&
               shapes_[static_cast<std::size_t>(owner)].Score(inner.serialTypes, false, true) >= 0;
    };
    const std::int64_t localEnd = std::min(record.end, hi);
    std::int64_t cut = -1;
    for (std::int64_t q = record.valuesStart; q + 4 <= localEnd && cut < 0; ++q) {
        if (carver_->LooksFreed(page, q, hi)) {
            for (const CarvedRecord& inner : carver_->FreedCell(page, q, hi, nullptr)) {
                if (inner.endsAtCell && believed(inner)) cut = q;
            }
            if (cut < 0 && owner >= 0) {
                for (const CarvedRecord& inner :
                     carver_->FreedCell(page, q, hi, &shapes_[static_cast<std::size_t>(owner)])) {
                    if (inner.endsAtCell && believed(inner)) cut = q;
                }
            }
        }
        if (cut < 0) {
            const std::optional<CarvedRecord> inner = carver_->IntactCell(page, q, hi);
            if (inner && believed(*inner)) cut = q;
        }
    }
    if (cut < 0 || !record.overflowPages.empty()) return;
    CutValuesAt(record, cut);
}

void Scan::CarveTablePage(std::int64_t pageNo, const std::vector<unsigned char>& page, int owner,
                          const std::vector<int>& targets) {
    const std::size_t headerAt = pageNo == 1 ? 100 : 0;
    const ByteReader reader(page.data(), page.size());
    const unsigned char type = page[headerAt];
    const bool interior = type == kTableInterior;
    const std::int64_t pageSize = static_cast<std::int64_t>(page.size());
    const RowRegion blockRegion = interior ? RowRegion::Interior : RowRegion::Freeblock;
    const RowRegion gapRegion = interior ? RowRegion::Interior : RowRegion::Gap;

    // The freeblock chain, followed only forwards, so that it ends on any input.
    std::int64_t block = *reader.U16(headerAt + 1);
    while (block > static_cast<std::int64_t>(headerAt) && block + 4 <= pageSize) {
        const std::int64_t size = *reader.U16(static_cast<std::size_t>(block + 2));
        CarveRegion(pageNo, page.data(), block, std::min(block + size, pageSize), blockRegion,
                    owner, DBSALVAGE_TABLE_BY_BTREE, targets, {block});
        const std::int64_t next = *reader.U16(static_cast<std::size_t>(block));
        if (next <= block) break;
        block = next;
    }
    const std::int64_t cells = *reader.U16(headerAt + 3);
    std::int64_t contentStart = *reader.U16(headerAt + 5);
    if (contentStart == 0) contentStart = 65536;
    const std::int64_t gapStart =
        static_cast<std::int64_t>(headerAt) + (interior ? 12 : 8) + 2 * cells;
    if (gapStart < contentStart) {
        CarveRegion(pageNo, page.data(), gapStart, std::min(contentStart, pageSize), gapRegion,
                    owner, DBSALVAGE_TABLE_BY_BTREE, targets);
    }
}

void Scan::CarveFreedPage(std::int64_t pageNo, const std::vector<unsigned char>& page,
                          const std::vector<int>& targets, bool liveImage) {
    const PageRole role = liveImage ? map_.Role(pageNo) : PageRole::FreelistLeaf;
    const RowRegion region =
        map_.Role(pageNo) == PageRole::Unreached ? RowRegion::Orphan : RowRegion::Freelist;
    int owner = map_.IsFree(pageNo) ? map_.Owner(pageNo) : -1;
    int ownerAttribution = DBSALVAGE_TABLE_BY_ROOT_PAGE;
    const ByteReader reader(page.data(), page.size());
    const std::int64_t pageSize = static_cast<std::int64_t>(page.size());
    std::int64_t start = 0;
    if (role == PageRole::FreelistTrunk) {
        // A trunk's next-trunk number, leaf count and leaf numbers overwrote the page's first
        // bytes; what follows them is old content.
        start = 8 + 4 * std::int64_t{map_.TrunkLeafCount(pageNo)};
    } else if (page[0] == kTableLeaf || page[0] == kTableInterior) {
        const std::int64_t cells = *reader.U16(3);
        const std::int64_t headerSize = page[0] == kTableLeaf ? 8 : 12;
        if (headerSize + 2 * cells <= pageSize) {
            start = headerSize + 2 * cells;
            // A freed leaf still holds its cells where its pointers say.
            std::vector<CarvedRecord> pointed;
            for (std::int64_t i = 0; page[0] == kTableLeaf && i < cells; ++i) {
                const std::int64_t cell = *reader.U16(static_cast<std::size_t>(8 + 2 * i));
                if (cell < start || cell >= pageSize) continue;
                if (std::optional<CarvedRecord> record =
                        carver_->IntactCell(page.data(), cell, pageSize)) {
                    pointed.push_back(std::move(*record));
                }
            }
            // The table those cells fit is the table the page belonged to: the rest of the page
            // (its freeblocks and gap, cells whose values fit less typically) is read as its.
            if (owner < 0) {
                // A cell votes for the table one of whose live rows it copies; else for the one
                // table it fits by the classes its columns hold as a rule; failing that, for the
                // one table it fits at all, unless that table has a live row of its rowid (the
                // page was then most likely another table's).
                std::map<int, std::size_t> votes;
                for (const CarvedRecord& record : pointed) {
                    int typical = -1;
                    int typicalCount = 0;
                    int possible = -1;
                    int possibleCount = 0;
                    for (const int t : targets) {
                        const TableShape& shape = shapes_[static_cast<std::size_t>(t)];
                        if (shape.Score(record.serialTypes, false, true) >= 0) {
                            typical = t;
                            ++typicalCount;
                        }
                        if (shape.Score(record.serialTypes) >= 0) {
                            possible = t;
                            ++possibleCount;
                        }
                    }
                    if (possibleCount == 1 &&
                        !shapes_[static_cast<std::size_t>(possible)].dropped &&
                        LiveOf(possible).Check(record,
                                               shapes_[static_cast<std::size_t>(possible)]) ==
                            LiveMatch::Copy) {
                        ++votes[possible];  // a copy of one of its live rows
                    } else if (typicalCount == 1) {
                        ++votes[typical];
                    } else if (typicalCount == 0 && possibleCount == 1 &&
                               !shapes_[static_cast<std::size_t>(possible)].dropped &&
                               !LiveOf(possible).HasRowid(record.rowid)) {
                        ++votes[possible];
                    }
                }
                for (const auto& [table, count] : votes) {
                    if (count * 2 > pointed.size()) {
                        owner = table;
                        ownerAttribution = DBSALVAGE_TABLE_BY_FIT;
                    }
                }
            }
            for (CarvedRecord& record : pointed) {
                Found found;
                if (!Attribute(record, owner, ownerAttribution, targets, true, found)) continue;
                found.record = std::move(record);
                Keep(std::move(found), pageNo, region);
            }
        }
    } else if (page[0] == 2 || page[0] == 10) {
        // A freed index page: its cells are index keys, not rows.
        return;
    }
    // The freeblock chain of a freed leaf whose header still stands, followed only forwards.
    std::set<std::int64_t> freeblocks;
    if (role != PageRole::FreelistTrunk && page[0] == kTableLeaf) {
        for (std::int64_t block = *reader.U16(1); block >= start && block + 4 <= pageSize;) {
            freeblocks.insert(block);
            const std::int64_t next = *reader.U16(static_cast<std::size_t>(block));
            if (next <= block) break;
            block = next;
        }
    }
    CarveRegion(pageNo, page.data(), start, pageSize, region, owner, ownerAttribution, targets,
                freeblocks);
}

void Scan::TieOldTree(int target, std::int64_t root) {
    std::vector<std::int64_t> pending{root};
    std::set<std::int64_t> seen;
    std::vector<unsigned char> page;
    while (!pending.empty()) {
        const std::int64_t pageNo = pending.back();
        pending.pop_back();
        if (!map_.IsFree(pageNo) || !seen.insert(pageNo).second || !live_.Read(pageNo, page)) {
            continue;
        }
        // The root page itself is the schema row's word, even where the freelist's bookkeeping
        // has overwritten its header since (a trunk); pages below it need their b-tree header.
        if (pageNo == root && map_.Owner(pageNo) < 0) map_.SetOwner(pageNo, target);
        if (map_.Role(pageNo) == PageRole::FreelistTrunk) continue;
        if (page[0] != kTableLeaf && page[0] != kTableInterior) continue;
        if (map_.Owner(pageNo) < 0) map_.SetOwner(pageNo, target);
        if (page[0] != kTableInterior) continue;
        const ByteReader reader(page.data(), page.size());
        const unsigned cells = *reader.U16(3);
        pending.push_back(*reader.U32(8));
        for (unsigned i = 0; i < cells; ++i) {
            const std::optional<std::uint16_t> cell = reader.U16(12 + 2 * std::size_t{i});
            if (!cell) break;
            if (const std::optional<std::uint32_t> child = reader.U32(*cell)) {
                pending.push_back(*child);
            }
        }
    }
}

// The schema table's pages, and freed table pages, are searched for deleted schema rows first;
// each names a table that no longer exists, whose rows the rest of the search then looks for.
void Scan::RecoverDroppedTables() {
    SearchImages({kSchema}, true, schemaRows_, false);

    std::set<std::pair<std::string, std::string>> known;
    for (const Found& found : schemaRows_.rows) {
        // A schema row whose values leave it in doubt names no table to look for.
        if (found.target != kSchema || found.merged || found.doubted ||
            found.record.values.size() != 5) {
            continue;
        }
        const std::vector<CarvedValue>& v = found.record.values;
        const int encoding = run_.info->text_encoding;
        const std::optional<std::string> type = TextAsUtf8(v[0].bytes, encoding);
        const std::optional<std::string> sql = TextAsUtf8(v[4].bytes, encoding);
        if (!type || *type != "table" || !sql || !StartsWithCreateTable(*sql) ||
            (v[4].flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0 ||
            ClassOf(v[3].serialType) != StorageClass::Integer) {
            continue;
        }
        std::int64_t root = 0;
        for (const char c : v[3].bytes) root = root << 8 | static_cast<unsigned char>(c);
        std::optional<TableShape> shape = ParseCreateTable(*sql, root);
        if (!shape || shape->name.rfind("sqlite_", 0) == 0) continue;
        // The same table as a live one (a schema row rewritten in place, an ALTER TABLE): its
        // rows are the live table's.
        bool live = false;
        for (std::size_t i = 1; i < shapes_.size(); ++i) {
            const TableShape& other = shapes_[i];
            if (!other.dropped && platform::stricmp(other.name.c_str(), shape->name.c_str()) == 0 &&
                (other.sql == *sql || other.rootPage == root)) {
                live = true;
            }
        }
        if (live || !known.insert({Lower(shape->name), *sql}).second) continue;

        auto d = std::make_unique<TableDescription>();
        d->name = shape->name;
        d->sql = *sql;
        d->table.root_page = root;
        d->table.flags = DBSALVAGE_TABLE_DROPPED;
        for (const ColumnShape& column : shape->columns) {
            d->columnNames.push_back(column.name);
            d->declaredTypes.push_back(column.declaredType);
            d->columns.push_back({nullptr, nullptr, 0});
        }
        for (std::size_t i = 0; i < shape->columns.size(); ++i) {
            d->columns[i].primary_key = static_cast<int>(i) == shape->rowidAlias ? 1 : 0;
        }
        d->model.typedNames = d->columnNames;
        for (const std::string& declared : d->declaredTypes)
            d->model.types.emplace_back(AffinityName(declared));
        LinkDescription(*d);
        d->table = d->extended;
        const int target = static_cast<int>(shapes_.size());
        shapes_.push_back(std::move(*shape));
        descriptions_.push_back(d.get());
        run_.discovered->push_back(std::move(d));
        TieOldTree(target, root);
    }
    schemaRows_ = Collection();  // read: what it held goes before the main search fills up
}

// A profile's search starts at a signature among the serial types and reads on from there, so
// what it finds may begin anywhere. Its row is taken when the bytes in front of its serial types
// are those of a cell: the header-length byte that counts them, or a freeblock header over a
// freed cell that holds them. What its values hold is for its certainty to say.
bool Scan::Plausible(const Found& found, const std::vector<unsigned char>& page) const {
    const CarvedRecord& record = found.record;
    if (record.header == HeaderStatus::None) return true;  // a text cut from an archived string
    const std::int64_t start = record.cellStart;
    const std::int64_t typeBytes = record.valuesStart - start;
    const auto size = static_cast<std::int64_t>(page.size());
    if (start < 1 || record.end > size) return false;
    std::int64_t body = 0;
    for (const std::uint64_t type : record.serialTypes) body += SerialTypeSize(type);
    // An intact cell: the header length counts the serial types, and in front of the rowid the
    // payload length counts the header and the values.
    const std::int64_t headerLength = typeBytes + 1 + (record.rebuiltField >= 0 ? 1 : 0);
    if (record.rebuiltField < 0 && page[static_cast<std::size_t>(start - 1)] == headerLength) {
        for (std::int64_t rowidWidth = 1; rowidWidth <= 4; ++rowidWidth) {
            for (std::int64_t lengthWidth = 1; lengthWidth <= 2; ++lengthWidth) {
                const std::int64_t at = start - 1 - rowidWidth - lengthWidth;
                if (at < 0) continue;
                const Varint payload = GetVarint(page.data() + at, page.data() + start - 1);
                if (payload.width == lengthWidth &&
                    payload.value == static_cast<std::uint64_t>(headerLength + body)) {
                    return true;
                }
            }
        }
    }
    // A freed cell: a freeblock header four bytes in front whose size is the cell's.
    const std::int64_t at = start - 4;
    return at >= 0 && carver_->LooksFreed(page.data(), at, size) &&
           at + (page[static_cast<std::size_t>(at + 2)] << 8 |
                 page[static_cast<std::size_t>(at + 3)]) ==
               record.end;
}

void Scan::RunProfiles() {
    // What the schema-driven search found, by page.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> byPage;
    for (std::size_t i = 0; i < found_.rows.size(); ++i) {
        for (const CarvedPlace& place : found_.rows[i].places) {
            if (place.image == DBSALVAGE_IMAGE_MAIN) byPage[place.page].push_back(i);
        }
    }
    std::vector<std::size_t> profiled;
    for (std::size_t t = 1; t < shapes_.size(); ++t) {
        const TableDescription* d = descriptions_[t];
        if (d != nullptr && !shapes_[t].dropped && std::string(d->table.parser) != "generic") {
            profiled.push_back(t);
        }
    }

    // The profile's scan of table t, handing `take` each row it keeps that is plausible and that
    // the schema-driven search did not read. Reads the rows found so far, changes nothing.
    auto scan = [&](std::size_t t, const std::function<void(Found&)>& take) {
        std::vector<unsigned char> page;
        std::int64_t loaded = 0;
        ProfileRows rows(source_.pageSize(), [&](Found& found) {
            const CarvedPlace& place = found.places.front();
            const std::int64_t pageStart = (place.page - 1) * std::int64_t{source_.pageSize()};
            if (place.page != loaded && !source_.Read(place.page, page)) return;
            loaded = place.page;
            if (!Plausible(found, page)) return;
            // On a live table page, what runs past the free space into a live cell is that
            // cell's bytes, not the record's.
            if (place.region != RowRegion::Freelist && place.region != RowRegion::Orphan) {
                const std::int64_t live = NextLiveCell(page, place.page, found.record.cellStart);
                if (found.record.end > live) CutValuesAt(found.record, live);
            }
            // The same record as one the schema-driven search read: it stands inside that one.
            // A record whose values leave it in doubt hides nothing.
            const auto onPage = byPage.find(place.page);
            for (std::size_t k = 0; onPage != byPage.end() && k < onPage->second.size(); ++k) {
                const Found& mine = found_.rows[onPage->second[k]];
                if (mine.doubted || mine.merged) continue;
                const std::int64_t from = mine.places.front().offset - pageStart;
                const std::int64_t to = mine.record.end;
                if (found.record.cellStart >= from && found.record.cellStart < to) return;
            }
            found.target = static_cast<int>(t);
            if (found.record.partial) found.flags |= DBSALVAGE_ROW_PARTIAL;
            NoteValues(found);
            take(found);
        });
        CDbFileClass* db = new CDbFileClass(run_.widePath);
        db->announceNotSqlite = false;
        db->InitDbFile(nullptr);
        if (db->pageSize > 0) db->ScanTable(descriptions_[t]->name, false, run_.freelist, &rows);
        db->Release();
    };
    // Keeps a profile's row unless a row already kept stands at the same place, one its values
    // leave in no doubt unless the profile's row is in doubt too.
    auto keep = [&](Found& found, bool stashed) {
        const CarvedPlace& place = found.places.front();
        const std::int64_t imageKey = (place.page - 1) << 20 | found.record.valuesStart;
        const auto existing = found_.byValuesStart.find(imageKey);
        if (existing != found_.byValuesStart.end()) {
            Found& kept = found_.rows[existing->second];
            if (!kept.doubted || found.doubted) return;
            kept.merged = true;
            found_.byValuesStart.erase(existing);
        }
        found_.byValuesStart.emplace(imageKey, found_.rows.size());
        if (!stashed) Stash(found);
        ++recordsFound_;
        found_.rows.push_back(std::move(found));
    };

    const auto threads = static_cast<std::size_t>(std::clamp(run_.threads, 1, 64));
    if (threads == 1 || profiled.size() < 2) {
        for (const std::size_t t : profiled) {
            if (Stopped()) break;
            scan(t, [&](Found& found) { keep(found, false); });
        }
        return;
    }
    // Several tables at once, each table's rows kept apart (their values in the spill file) and
    // then kept in table order, as one thread keeps them.
    std::vector<std::vector<Found>> rows(profiled.size());
    InParallel(threads, profiled.size(), [&](std::size_t k) {
        if (Stopped()) return;
        scan(profiled[k], [&](Found& found) {
            Stash(found);
            rows[k].push_back(std::move(found));
        });
    });
    for (std::vector<Found>& table : rows) {
        for (Found& found : table) keep(found, true);
        std::vector<Found>().swap(table);
    }
}

const LiveRows& Scan::LiveOf(int target) const {
    const auto t = static_cast<std::size_t>(target);
    if (liveRows_.size() < shapes_.size()) liveRows_.resize(shapes_.size());
    if (liveUnread_.size() < shapes_.size()) liveUnread_.resize(shapes_.size());
    if (!liveRows_[t]) {
        liveRows_[t].emplace();
        if (!shapes_[t].dropped &&
            !liveRows_[t]->Load(evidence_, shapes_[t], run_.info->text_encoding)) {
            liveUnread_[t] = 1;
        }
    }
    return *liveRows_[t];
}

void Scan::InParallel(std::size_t threads, std::size_t count,
                      const std::function<void(std::size_t)>& work,
                      const std::function<void()>& waiting) {
    if (threads <= 1) {
        for (std::size_t k = 0; k < count; ++k) work(k);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> running{std::min(threads, count)};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&] {
        try {
            for (std::size_t k = next++; k < count && !failed; k = next++) work(k);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
            failed = true;  // the others take no more
        }
        --running;
    };
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < std::min(threads, count); ++k) pool.emplace_back(run);
    while (waiting && running > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running > 0) waiting();
    }
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

void Scan::LoadLiveRows(std::size_t threads, const std::vector<std::size_t>& tables) {
    if (liveRows_.size() < shapes_.size()) liveRows_.resize(shapes_.size());
    if (liveUnread_.size() < shapes_.size()) liveUnread_.resize(shapes_.size());
    InParallel(threads, tables.size(), [this, &tables](std::size_t k) {
        const std::size_t t = tables[k];
        if (liveRows_[t]) return;
        LiveRows rows;
        if (!shapes_[t].dropped) {
            const Connection connection = Connection::Immutable(run_.livePath);
            if (connection.get() == nullptr ||
                !rows.Load(connection.get(), shapes_[t], run_.info->text_encoding)) {
                liveUnread_[t] = 1;
            }
        }
        liveRows_[t].emplace(std::move(rows));
    });
}

// Marks a found record as what its table's live rows say it is.
void NoteLiveMatch(Found& found, LiveMatch match) {
    if (match == LiveMatch::Copy) found.flags |= DBSALVAGE_ROW_LIVE_COPY;
    if (match == LiveMatch::OlderVersion) found.flags |= DBSALVAGE_ROW_OLDER_VERSION;
}

// Gives a record that fits no table to table t, a live row of which it copies.
void GiveCopy(Found& found, std::size_t t) {
    found.target = static_cast<int>(t);
    found.attribution = DBSALVAGE_TABLE_BY_FIT;
    found.flags |= DBSALVAGE_ROW_LIVE_COPY;
}

void Scan::CheckLiveRows() {
    const auto threads = static_cast<std::size_t>(std::clamp(run_.threads, 1, 64));
    std::vector<std::vector<std::size_t>> byTarget(shapes_.size());
    std::map<std::size_t, std::vector<std::size_t>> unattributed;  // by value count
    for (std::size_t i = 0; i < found_.rows.size(); ++i) {
        const Found& found = found_.rows[i];
        if (found.merged) continue;  // another reading of its bytes stands for it
        if (found.target == kUnattributed) {
            unattributed[found.valueCount].push_back(i);
        } else {
            byTarget[static_cast<std::size_t>(found.target)].push_back(i);
        }
    }
    // The tables whose live rows are held together, each group in table order. With one thread,
    // the tables of one column count at a time, so that only their live rows are held; with
    // more, every table at once, so that the threads have tables to share.
    std::map<std::size_t, std::vector<std::size_t>> byWidth;
    for (std::size_t t = 0; t < shapes_.size(); ++t) {
        if (!shapes_[t].dropped) byWidth[threads == 1 ? shapes_[t].columns.size() : 0].push_back(t);
    }
    for (const auto& group : byWidth) {
        // Named, not bound: a lambda may not capture a structured binding before C++20.
        const std::size_t width = group.first;
        const std::vector<std::size_t>& tables = group.second;
        LoadLiveRows(threads, tables);
        InParallel(threads, tables.size(), [&](std::size_t k) {
            const std::size_t t = tables[k];
            const LiveRows& live = *liveRows_[t];
            CarvedRecord scratch;
            for (const std::size_t i : byTarget[t]) {
                Found& found = found_.rows[i];
                const CarvedRecord* record = Values(found, scratch);
                if (record == nullptr) continue;
                NoteLiveMatch(found, live.Check(*record, shapes_[t]));
            }
        });
        // A record that fits no table may still be a copy of a live row of one: then it is the
        // first such table's. Each such record is read once, for the tables it may copy.
        std::vector<std::size_t> candidates;
        for (const auto& [count, records] : unattributed) {
            if (threads > 1 || count == width) {
                candidates.insert(candidates.end(), records.begin(), records.end());
            }
        }
        InParallel(threads, candidates.size(), [&](std::size_t k) {
            Found& found = found_.rows[candidates[k]];
            CarvedRecord scratch;
            const CarvedRecord* record = Values(found, scratch);
            if (record == nullptr) return;
            for (const std::size_t t : tables) {
                if (shapes_[t].columns.size() != found.valueCount ||
                    liveRows_[t]->Check(*record, shapes_[t]) != LiveMatch::Copy) {
                    continue;
                }
                GiveCopy(found, t);
                break;
            }
        });
        for (const std::size_t t : tables) liveRows_[t].reset();
    }
}

// The same record found in several places (a freed cell and the copy a page rebuild left, a
// freed page and the leaf it was copied from) is one row: the best-read copy stands for it,
// with every place. Copies with different rowids are different rows.
void Scan::MergeCopies() {
    std::unordered_map<std::uint64_t, std::size_t> first;
    for (std::size_t i = 0; i < found_.rows.size(); ++i) {
        Found& found = found_.rows[i];
        if (!found.whole || found.merged) continue;
        RowHash hash;
        hash.AddInteger(found.target);
        hash.AddInteger(static_cast<std::int64_t>(found.valuesHash));
        const auto [at, inserted] = first.emplace(hash.value(), i);
        if (inserted) continue;
        Found& kept = found_.rows[at->second];
        const bool bothKeyed = kept.record.rowidStatus == RowidStatus::Decoded &&
                               found.record.rowidStatus == RowidStatus::Decoded;
        if (bothKeyed && kept.record.rowid != found.record.rowid) continue;
        if (Quality(found) > Quality(kept)) {
            std::swap(kept.record, found.record);
            std::swap(kept.spilled, found.spilled);
            std::swap(kept.places, found.places);
            std::swap(kept.attribution, found.attribution);
            std::swap(kept.parser, found.parser);
            std::swap(kept.valueFacts, found.valueFacts);
        }
        kept.places.insert(kept.places.end(), found.places.begin(), found.places.end());
        kept.flags |= found.flags & DBSALVAGE_ROW_OLDER_VERSION;
        if ((found.flags & DBSALVAGE_ROW_LIVE_COPY) == 0)
            kept.flags &= ~std::uint32_t{DBSALVAGE_ROW_LIVE_COPY};
        found.merged = true;
    }
}

void Scan::Deliver() {
    // Tables in the order of the schema, then the dropped ones, the schema table's own deleted
    // rows and the records that fit no table; rows in file order.
    MergeCopies();
    std::vector<std::vector<const Found*>> byTarget(shapes_.size());
    std::vector<const Found*> unattributed;
    // Of each table (the last: the records that fit no table), the rows less sure than the
    // caller asked for: counted, not delivered.
    std::vector<std::uint64_t> heldBack(shapes_.size() + 1, 0);
    for (const Found& found : found_.rows) {
        if (found.merged) continue;
        if ((found.flags & DBSALVAGE_ROW_LIVE_COPY) != 0 && !run_.liveCopies) continue;
        const std::size_t t =
            found.target >= 0 ? static_cast<std::size_t>(found.target) : shapes_.size();
        if (RateRow(EvidenceOf(found)).certainty > run_.certainty) {
            ++heldBack[t];
            continue;
        }
        (t < shapes_.size() ? byTarget[t] : unattributed).push_back(&found);
    }
    auto fileOrder = [](const Found* a, const Found* b) {
        return a->places.front().offset < b->places.front().offset;
    };

    std::vector<std::pair<const dbsalvage_table*, std::vector<const Found*>*>> order;
    const bool everything = run_.selected.empty();
    // The rows held back of the tables the caller asked for.
    std::uint64_t heldBackShown = everything ? heldBack[kSchema] + heldBack.back() : 0;
    for (std::size_t t = 1; t < shapes_.size(); ++t) {
        const TableDescription* d = descriptions_[t];
        if (shapes_[t].dropped && !everything) continue;
        if (!everything &&
            std::find(run_.selected.begin(), run_.selected.end(), d) == run_.selected.end()) {
            continue;
        }
        order.emplace_back(&d->extended, &byTarget[t]);
        heldBackShown += heldBack[t];
    }
    if (everything && !byTarget[kSchema].empty()) {
        auto schema = std::make_unique<TableDescription>();
        schema->name = "sqlite_master";
        for (const ColumnShape& column : shapes_[kSchema].columns) {
            schema->columnNames.push_back(column.name);
            schema->declaredTypes.push_back(column.declaredType);
            schema->columns.push_back({nullptr, nullptr, 0});
        }
        schema->model.typedNames = schema->columnNames;
        LinkDescription(*schema);
        order.emplace_back(&schema->extended, &byTarget[kSchema]);
        run_.discovered->push_back(std::move(schema));
    }
    if (everything && !unattributed.empty()) {
        auto none = std::make_unique<TableDescription>();
        none->name = "unattributed";
        // As many columns as the widest of its records, named by position.
        std::size_t widest = 0;
        for (const Found* found : unattributed) widest = std::max(widest, found->valueCount);
        for (std::size_t i = 0; i < widest; ++i) {
            none->columnNames.push_back("column" + std::to_string(i + 1));
            none->declaredTypes.emplace_back();
            none->columns.push_back({nullptr, nullptr, 0});
        }
        LinkDescription(*none);
        none->extended.flags = DBSALVAGE_TABLE_UNATTRIBUTED;
        order.emplace_back(&none->extended, &unattributed);
        run_.discovered->push_back(std::move(none));
    }

    std::vector<dbsalvage_value> values;
    std::vector<dbsalvage_place> places;
    std::string reasons;
    CarvedRecord scratch;
    progress_.table_count = static_cast<std::uint32_t>(order.size());
    progress_.rows_held_back = heldBackShown;
    Progress();
    for (std::size_t i = 0; i < order.size() && !refused_; ++i) {
        const dbsalvage_table* table = order[i].first;
        std::vector<const Found*>& rows = *order[i].second;
        std::sort(rows.begin(), rows.end(), fileOrder);
        if (run_.callbacks->table_begin != nullptr) {
            Answer(run_.callbacks->table_begin(run_.context, table));
        }
        std::uint64_t count = 0;
        for (const Found* found : rows) {
            if (refused_) break;
            const CarvedRecord* loaded = Values(*found, scratch);
            if (loaded == nullptr) continue;  // the spill file failed: nothing to show of it
            const CarvedRecord& record = *loaded;
            values.clear();
            for (const CarvedValue& value : record.values) {
                dbsalvage_value v{};
                if (value.hasBytes) {
                    v.data = reinterpret_cast<const unsigned char*>(value.bytes.data());
                    v.length = static_cast<std::uint32_t>(value.bytes.size());
                }
                v.flags = value.flags;
                v.serial_type = static_cast<std::int64_t>(value.serialType);
                values.push_back(v);
            }
            places.clear();
            for (const CarvedPlace& place : found->places) {
                dbsalvage_place shown{};
                shown.region = RegionCode(place.region);
                shown.image = place.image;
                shown.page = place.page;
                shown.offset = place.offset;
                shown.frame = place.frame;
                shown.state = place.state;
                shown.transaction = place.transaction;
                places.push_back(shown);
            }
            dbsalvage_row row{};
            row.table = table;
            row.parser = found->parser;
            row.rowid_status = RowidCode(record.rowidStatus);
            row.rowid = row.rowid_status == DBSALVAGE_ROWID_NONE ? 0 : record.rowid;
            row.region = places.front().region;
            row.header = HeaderCode(record.header);
            row.attribution = found->attribution;
            row.page = places.front().page;
            row.offset = places.front().offset;
            row.value_count = static_cast<std::uint32_t>(values.size());
            row.values = values.data();
            // Compared with the live rows only when they could be read: its table's, or for a
            // record that fits no table, those of every table of a schema read whole.
            const auto target = static_cast<std::size_t>(found->target);
            const bool checked =
                run_.liveRowsTrusted &&
                (found->target >= 0 ? target >= liveUnread_.size() || liveUnread_[target] == 0
                                    : run_.schemaWhole);
            row.flags = found->flags | (checked ? std::uint32_t{DBSALVAGE_ROW_CHECKED} : 0u) |
                        ((table->flags & DBSALVAGE_TABLE_DROPPED) != 0
                             ? std::uint32_t{DBSALVAGE_ROW_DROPPED}
                             : 0u);
            row.place_count = static_cast<std::uint32_t>(places.size());
            row.places = places.data();
            const Rating rating = RateRow(EvidenceOf(*found));
            reasons = ReasonWords(rating.reasons);
            row.certainty = rating.certainty;
            row.reasons = reasons.c_str();
            ++count;
            ++delivered_;
            if (run_.callbacks->row != nullptr) Answer(run_.callbacks->row(run_.context, &row));
        }
        if (run_.callbacks->table_end != nullptr) {
            Answer(run_.callbacks->table_end(run_.context, table, count));
        }
    }
}

bool Scan::ReadImage(const ImageRef& image, std::vector<unsigned char>& buffer) const {
    switch (image.image) {
        case DBSALVAGE_IMAGE_WAL:
            return wal_.ReadAt(image.offset, buffer);
        case DBSALVAGE_IMAGE_JOURNAL:
            return journal_.ReadAt(image.offset, buffer);
        default:
            return source_.ReadAt(image.offset, buffer);
    }
}

void Scan::CarveOlderImage(std::int64_t pageNo, const std::vector<unsigned char>& page, int owner,
                           const std::vector<int>& targets) {
    const ByteReader reader(page.data(), page.size());
    const std::size_t headerAt = pageNo == 1 ? 100 : 0;
    const auto pageSize = static_cast<std::int64_t>(page.size());
    if (page[headerAt] == kTableLeaf) {
        const std::int64_t cells = *reader.U16(headerAt + 3);
        const std::int64_t start = static_cast<std::int64_t>(headerAt) + 8 + 2 * cells;
        for (std::int64_t i = 0; i < cells && start <= pageSize; ++i) {
            const std::int64_t cell = *reader.U16(headerAt + 8 + 2 * static_cast<std::size_t>(i));
            if (cell < start || cell >= pageSize) continue;
            std::optional<CarvedRecord> record = carver_->IntactCell(page.data(), cell, pageSize);
            if (!record) continue;
            Found found;
            if (!Attribute(*record, owner, DBSALVAGE_TABLE_BY_BTREE, targets, true, found)) {
                continue;
            }
            found.record = std::move(*record);
            Keep(std::move(found), pageNo, RowRegion::Cell);
        }
    }
    CarveTablePage(pageNo, page, owner, targets);
}

// What an image is searched as: its page's role in the live view says which table the page is
// (or that it is free); the live image of a table page holds live rows in its cells, any other
// image of it rows as they stood then.
void Scan::CarveImage(std::size_t index, const std::vector<int>& targets, bool schemaPass) {
    const ImageRef& image = images_[index];
    Here().current = index;
    std::vector<unsigned char> page;
    if (!ReadImage(image, page)) return;
    // The schema pass looks for schema rows of tables, whose first value is the text "table":
    // an image without those bytes holds none.
    if (schemaPass && (tableWord_.empty() || ::memmem(page.data(), page.size(), tableWord_.data(),
                                                      tableWord_.size()) == nullptr)) {
        return;
    }
    const std::int64_t pageNo = image.page;
    const std::size_t headerAt = pageNo == 1 ? 100 : 0;
    const unsigned char type = page[headerAt];
    const bool tableImage = type == kTableLeaf || type == kTableInterior;
    bool liveImage = image.image == DBSALVAGE_IMAGE_MAIN && run_.livePath == run_.path;
    if (!liveImage) {
        std::vector<unsigned char> livePage;
        liveImage = live_.Read(pageNo, livePage) && livePage == page;
    }
    const PageRole role = map_.Role(pageNo);
    const bool tablePage = role == PageRole::TableLeaf || role == PageRole::TableInterior;
    const int owner = map_.Owner(pageNo);
    if (schemaPass) {
        if (tablePage && owner == kSchema) {
            if (liveImage) {
                CarveTablePage(pageNo, page, kSchema, targets);
            } else if (tableImage) {
                CarveOlderImage(pageNo, page, kSchema, targets);
            }
        } else if ((map_.IsFree(pageNo) || !liveImage) && type == kTableLeaf) {
            CarveFreedPage(pageNo, page, targets, liveImage && map_.IsFree(pageNo));
        }
        return;
    }
    if (tablePage) {
        if (liveImage) {
            CarveTablePage(pageNo, page, owner, targets);
        } else if (tableImage) {
            CarveOlderImage(pageNo, page, owner, targets);
        } else if (run_.freelist) {
            CarveFreedPage(pageNo, page, targets, false);
        }
    } else if (map_.IsFree(pageNo) || pageNo > map_.pageCount()) {
        if (run_.freelist) CarveFreedPage(pageNo, page, targets, liveImage);
    } else if (!liveImage && tableImage) {
        // The page is an index or overflow page now; this image was a table page before.
        CarveFreedPage(pageNo, page, targets, false);
    }
}

void Scan::SearchImages(const std::vector<int>& targets, bool schemaPass, Collection& into,
                        bool progress) {
    const auto threads = static_cast<std::size_t>(std::clamp(run_.threads, 1, 64));
    if (threads == 1 || images_.size() < 2 * kImageBlock) {
        Here().collect = &into;
        Here().stash = !schemaPass;
        for (std::size_t i = 0; i < images_.size() && !Stopped(); ++i) {
            CarveImage(i, targets, schemaPass);
            if (!progress) continue;
            ++progress_.pages_visited;
            if (i % 64 == 0 || i + 1 == images_.size()) Progress();
        }
        Here().collect = &found_;
        Here().stash = true;
        return;
    }

    // What the search consults lazily is read now, so that the threads only read: the live
    // rows of every table.
    std::vector<std::size_t> everyTable(shapes_.size());
    std::iota(everyTable.begin(), everyTable.end(), std::size_t{0});
    LoadLiveRows(threads, everyTable);

    const std::size_t blocks = (images_.size() + kImageBlock - 1) / kImageBlock;
    std::vector<Collection> found(blocks);
    std::atomic<std::size_t> visited{0};
    const std::uint64_t before = progress_.pages_visited;
    auto report = [&] {
        progress_.pages_visited = before + visited;
        Progress();
    };
    InParallel(
        threads, blocks,
        [&](std::size_t b) {
            Cursor cursor{0, &found[b], !schemaPass};
            tCursor = &cursor;
            const std::size_t end = std::min(images_.size(), (b + 1) * kImageBlock);
            for (std::size_t i = b * kImageBlock; i < end && !Stopped(); ++i) {
                CarveImage(i, targets, schemaPass);
                ++visited;
            }
            tCursor = nullptr;
        },
        // Progress is reported from this thread, which the host's callbacks expect.
        progress ? std::function<void()>(report) : std::function<void()>());
    if (progress) report();

    for (Collection& block : found) {
        const std::size_t base = into.rows.size();
        for (const auto& [key, index] : block.byValuesStart) {
            into.byValuesStart.emplace(key, base + index);
        }
        std::move(block.rows.begin(), block.rows.end(), std::back_inserter(into.rows));
        block = Collection();
    }
}

int Scan::Run() {
    const dbsalvage_info& info = *run_.info;
    if (!source_.Open(run_.path, info.page_size) ||
        !live_.Open(run_.livePath, info.page_size, run_.livePageLimit)) {
        return DBSALVAGE_CANTOPEN;
    }
    if (!run_.walPath.empty()) wal_.Open(run_.walPath, info.page_size);
    if (!run_.journalPath.empty()) journal_.Open(run_.journalPath, info.page_size);
    spill_.Open();  // without one, the found records stay in memory
    for (const char c : std::string("table")) {
        if (info.text_encoding == 3) tableWord_.push_back('\0');
        tableWord_.push_back(c);
        if (info.text_encoding == 2) tableWord_.push_back('\0');
    }
    for (std::int64_t page = 1; page <= source_.pageCount(); ++page) {
        ImageRef image;
        image.page = page;
        image.offset = (page - 1) * std::int64_t{info.page_size};
        images_.push_back(image);
    }
    if (run_.images != nullptr) {
        for (const LogImage& log : *run_.images) {
            images_.push_back(
                {log.image, log.state, log.number, log.page, log.offset, log.transaction});
        }
    }

    // The schema, the live rows and the page map are the live view's.
    const Connection evidence = Connection::Immutable(run_.livePath);
    if (evidence.get() == nullptr) return DBSALVAGE_CANTOPEN;
    evidence_ = evidence.get();
    LoadShapes();

    const std::uint32_t usable = info.page_size - static_cast<std::uint32_t>(info.reserved_bytes);
    std::vector<BtreeRoot> roots{{1, kSchema, true}};
    for (std::size_t t = 1; t < shapes_.size(); ++t) {
        roots.push_back({shapes_[t].rootPage, static_cast<int>(t), true});
    }
    // Every other b-tree of the schema (indexes, WITHOUT ROWID and internal tables) is live
    // content too.
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(evidence.get(), "SELECT rootpage, type FROM sqlite_master", -1,
                           &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            roots.push_back({sqlite3_column_int64(statement, 0), -1, false});
        }
    }
    sqlite3_finalize(statement);
    std::vector<unsigned char> header;
    const bool headerRead = live_.Read(1, header);
    const ByteReader reader(header.data(), header.size());
    const bool autoVacuum = headerRead && *reader.U32(52) != 0;
    const std::int64_t firstTrunk = headerRead ? *reader.U32(32) : 0;
    map_.Build(live_, usable, roots, run_.freelist ? firstTrunk : 0, autoVacuum);

    carver_ = std::make_unique<CellCarver>(
        info.page_size, usable,
        [this](std::int64_t page, std::vector<unsigned char>& buffer) {
            return source_.Read(page, buffer);
        },
        [this](std::int64_t page) {
            // A freed overflow page keeps its next-page number and content; a trunk's first
            // bytes are the freelist's own.
            const PageRole role = map_.Role(page);
            return role == PageRole::FreelistLeaf || role == PageRole::Unreached;
        });

    RecoverDroppedTables();
    for (std::size_t t = 0; t < shapes_.size(); ++t) {
        const TableShape& shape = shapes_[t];
        const bool internal = !shape.dropped && shape.name.rfind("sqlite_", 0) == 0 && t != kSchema;
        if (!internal) fitTargets_.push_back(static_cast<int>(t));
    }

    // Every image once: the database's pages in file order, then the log's frames and the
    // journal's records.
    progress_.pages_total = images_.size();
    SearchImages(fitTargets_, false, found_, true);
    if (!Stopped()) RunProfiles();
    found_.byValuesStart = {};  // records are told apart by place no more
    if (!refused_) {
        CheckLiveRows();
        Deliver();
    }
    return Stopped() ? DBSALVAGE_INTERRUPTED : DBSALVAGE_OK;
}

}  // namespace

int RunExtended(const ExtendedRun& run) {
    Scan scan(run);
    return scan.Run();
}
