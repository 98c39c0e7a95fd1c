#include "recovery/extended/ProfileSearch.h"

#include "DeletedRecord.h"
#include "dbfile/DbFile.h"
#include "format/BtreePage.h"
#include "format/Varint.h"
#include "parser/PagePaser.h"
#include "recovery/RowBuilder.h"
#include "recovery/extended/Parallel.h"

namespace {

// The profile searches' rows, captured from the host's scan of a profiled table and handed on
// one by one as the scan keeps them, so that they never pile up.
class ProfileRows final : public ScanObserver {
public:
    ProfileRows(std::uint32_t pageSize, std::function<void(FoundRecord&)> take)
        : take_(std::move(take)), pageSize_(pageSize) {}

    void PagesListed(std::size_t, bool) override {}
    void PageVisited() override {}
    void RecordKept(const CPagePaser& parser, const DeletedRecord& record,
                    const RecordOrigin& origin) override;

private:
    std::function<void(FoundRecord&)> take_;
    std::uint32_t pageSize_;
    std::vector<dbsalvage_value> values_;  // of the record kept, reused
};

void ProfileRows::RecordKept(const CPagePaser& parser, const DeletedRecord& record,
                             const RecordOrigin& origin) {
    values_.clear();
    AppendHostValues(record, origin, values_);
    FoundRecord found;
    found.parser = parser.parserName;
    CarvedRecord& carved = found.record;
    const std::vector<FieldCandidate>* candidates = origin.candidates;
    std::int64_t typeBytes = 0;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const dbsalvage_value& shown = values_[i];
        const bool typed = candidates != nullptr && i < candidates->size();
        CarvedValue value;
        value.hasBytes = shown.data != nullptr;
        if (value.hasBytes) {
            value.bytes.assign(reinterpret_cast<const char*>(shown.data), shown.length);
        }
        // A value no record header typed is of serial type 0 here.
        value.serialType =
            typed ? (*candidates)[i].serialType
                  : static_cast<std::uint64_t>(std::max<std::int64_t>(shown.serial_type, 0));
        value.flags = shown.flags;
        if (typed && static_cast<int>(i) != origin.rebuiltField) {
            typeBytes += VarintWidth(value.serialType);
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

// The page offset of the first live cell of a table page that begins after `at`, or the page's
// end: the page's free space holds old bytes up to there, and a live cell's bytes after.
std::int64_t NextLiveCell(const std::vector<unsigned char>& bytes, std::int64_t pageNo,
                          std::int64_t at) {
    const BtreePage page(bytes.data(), bytes.size(), BtreePage::HeaderOffsetOf(pageNo));
    std::int64_t next = static_cast<std::int64_t>(bytes.size());
    for (std::size_t i = 0; page.isTable() && i < page.cellPointerCount(); ++i) {
        const std::int64_t cell = page.CellPointer(i);
        if (cell > at && cell < next) next = cell;
    }
    return next;
}

// A profile's search starts at a signature among the serial types and reads on from there, so
// what it finds may begin anywhere. Its row is taken when the bytes in front of its serial types
// are those of a cell: the header-length byte that counts them, or a freeblock header over a
// freed cell that holds them. What its values hold is for its certainty to say.
bool Plausible(const CarvedRecord& record, const std::vector<unsigned char>& page,
               const CellCarver& cells) {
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
    if (at < 0 || !cells.LooksFreed(page.data(), at, size)) return false;
    const std::optional<Freeblock> block =
        Freeblock::At(ByteReader(page.data(), page.size()), static_cast<std::size_t>(at));
    return block && at + block->size == record.end;
}

}  // namespace

bool ProfileSearch::Takes(FoundRecord& row, const std::vector<unsigned char>& page,
                          const Collection& found, const std::vector<std::size_t>* mine) const {
    const CarvedPlace& place = row.places.front();
    if (!Plausible(row.record, page, cells_)) return false;
    // On a live table page, what runs past the free space into a live cell is that cell's
    // bytes, not the record's.
    if (place.region != RowRegion::Freelist && place.region != RowRegion::Orphan) {
        const std::int64_t live = NextLiveCell(page, place.page, row.record.cellStart);
        if (row.record.end > live) CutValuesAt(row.record, live);
    }
    // The same record as one the schema-driven search read: it stands inside that one. A
    // record whose values leave it in doubt hides nothing.
    const std::int64_t pageStart = (place.page - 1) * std::int64_t{database_.pageSize()};
    for (std::size_t k = 0; mine != nullptr && k < mine->size(); ++k) {
        const KeptRecord& other = found.rows[(*mine)[k]];
        if (other.doubted || other.merged) continue;
        const std::int64_t from = other.places.front().offset - pageStart;
        const std::int64_t to = other.record.end;
        if (row.record.cellStart >= from && row.record.cellStart < to) return false;
    }
    return true;
}

void ProfileSearch::ScanTable(std::size_t t, const Collection& found, const Take& take) const {
    std::vector<unsigned char> page;
    std::int64_t loaded = 0;
    ProfileRows rows(database_.pageSize(), [&](FoundRecord& row) {
        const std::int64_t pageNo = row.places.front().page;
        if (pageNo != loaded && !database_.Read(pageNo, page)) return;
        loaded = pageNo;
        const auto mine = byPage_.find(pageNo);
        if (!Takes(row, page, found, mine != byPage_.end() ? &mine->second : nullptr)) return;
        row.target = static_cast<int>(t);
        if (row.record.partial) row.flags |= DBSALVAGE_ROW_PARTIAL;
        NoteValues(row, run_.info->text_encoding);
        take(row);
    });
    CDbFileClass* db = new CDbFileClass(run_.widePath);
    db->announceNotSqlite = false;
    db->InitDbFile(nullptr);
    if (db->pageSize > 0) db->ScanTable(shapes_.description(t)->name, false, run_.freelist, &rows);
    db->Release();
}

void ProfileSearch::Keep(Collection& found, FoundRecord& row, bool stashed) {
    const CarvedPlace& place = row.places.front();
    const std::int64_t key = RecordKey(place.page - 1, row.record.valuesStart);
    if (found.Standing(key, row) != nullptr) return;
    if (!stashed) Stash(row, spill_);
    found.Add(key, std::move(row));
    ++control_.found();
}

void ProfileSearch::Run(Collection& found) {
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        for (const CarvedPlace& place : found.rows[i].places) {
            if (place.image == DBSALVAGE_IMAGE_MAIN) byPage_[place.page].push_back(i);
        }
    }
    std::vector<std::size_t> profiled;
    for (std::size_t t = 1; t < shapes_.size(); ++t) {
        const TableDescription* d = shapes_.description(t);
        if (d != nullptr && !shapes_[t].dropped && std::string(d->table.parser) != "generic") {
            profiled.push_back(t);
        }
    }
    const std::size_t threads = ThreadCount(run_.threads);
    if (threads == 1 || profiled.size() < 2) {
        for (const std::size_t t : profiled) {
            if (control_.Stopped()) break;
            ScanTable(t, found, [&](FoundRecord& row) { Keep(found, row, false); });
        }
        return;
    }
    // Several tables at once, each table's rows kept apart (their values in the spill file) and
    // then kept in table order, as one thread keeps them.
    std::vector<std::vector<FoundRecord>> rows(profiled.size());
    InParallel(threads, profiled.size(), [&](std::size_t k) {
        if (control_.Stopped()) return;
        ScanTable(profiled[k], found, [&](FoundRecord& row) {
            Stash(row, spill_);
            rows[k].push_back(std::move(row));
        });
    });
    for (std::vector<FoundRecord>& table : rows) {
        for (FoundRecord& row : table) Keep(found, row, true);
        std::vector<FoundRecord>().swap(table);
    }
}
