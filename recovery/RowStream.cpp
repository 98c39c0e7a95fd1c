#include "recovery/RowStream.h"

#include "DeletedRecord.h"
#include "parser/PagePaser.h"
#include "recovery/Certainty.h"
#include "recovery/Codes.h"

namespace {

// Whether a candidate names value bytes: an empty field of such a candidate lost its value.
bool NamesValueBytes(const FieldCandidate& candidate) {
    return candidate.size > 0 && candidate.type != ValueType::Null &&
           candidate.type != ValueType::Int0 && candidate.type != ValueType::Int1;
}

}  // namespace

RowStream::RowStream(const dbsalvage_callbacks& callbacks, void* context, std::atomic<bool>& stop,
                     std::uint32_t pageSize, std::uint32_t tableCount, int textEncoding)
    : callbacks_(callbacks),
      context_(context),
      stop_(stop),
      pageSize_(pageSize),
      textEncoding_(textEncoding) {
    progress_.table_count = tableCount;
}

void RowStream::Answer(int answer) {
    if (answer != 0) stop_.store(true);
}

void RowStream::ReportProgress() {
    progress_.rows = rows_;
    progress_.rows_found = rows_;
    if (callbacks_.progress != nullptr && !stop_.load()) {
        Answer(callbacks_.progress(context_, &progress_));
    }
}

void RowStream::BeginTable(const dbsalvage_table& table, std::uint32_t index,
                           std::uint64_t freelistPages) {
    progress_.table = &table;
    progress_.table_index = index;
    progress_.pages_visited = 0;
    progress_.pages_total = freelistPages;
    expectedFreelistPages_ = freelistPages;
    tableRows_ = 0;
    if (callbacks_.table_begin != nullptr && !stop_.load()) {
        Answer(callbacks_.table_begin(context_, &table));
    }
    ReportProgress();
}

std::uint64_t RowStream::EndTable() {
    if (callbacks_.table_end != nullptr && progress_.table != nullptr) {
        Answer(callbacks_.table_end(context_, progress_.table, tableRows_));
    }
    return tableRows_;
}

void RowStream::PagesListed(std::size_t count, bool freelist) {
    // The freelist's share was counted at the table's start; its walk now gives the exact number.
    if (freelist) {
        progress_.pages_total -= expectedFreelistPages_;
        expectedFreelistPages_ = 0;
    }
    progress_.pages_total += count;
    ReportProgress();
}

void RowStream::PageVisited() {
    ++progress_.pages_visited;
    if (progress_.pages_visited > progress_.pages_total) {
        progress_.pages_total = progress_.pages_visited;
    }
    ReportProgress();
}

void RowStream::RecordKept(const CPagePaser& parser, const DeletedRecord& record,
                           const RecordOrigin& origin) {
    if (stop_.load() || progress_.table == nullptr) return;

    const std::vector<FieldCandidate>* candidates = origin.candidates;
    values_.clear();
    RowEvidence evidence;
    evidence.verified = false;
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        const RecordField* field = record.fields[i];
        dbsalvage_value value{};
        if (field != nullptr && field->data != nullptr) {
            value.data = field->data;
            value.length = static_cast<std::uint32_t>(field->length);
        }
        value.serial_type = -1;
        if (candidates != nullptr && i < candidates->size()) {
            const FieldCandidate& candidate = (*candidates)[i];
            value.serial_type = static_cast<std::int64_t>(candidate.serialType);
            if (value.data == nullptr && NamesValueBytes(candidate)) {
                value.flags |= DBSALVAGE_VALUE_LOST;
            }
        } else if (static_cast<int>(i) == origin.onlyText && value.data != nullptr) {
            value.serial_type = 13 + 2 * std::int64_t{value.length};
        }
        if (static_cast<int>(i) == origin.rebuiltField || static_cast<int>(i) == origin.onlyText) {
            value.flags |= DBSALVAGE_VALUE_REBUILT;
        }
        evidence.values |=
            FactsOfValue(value.serial_type, value.data, value.length, value.flags, textEncoding_);
        values_.push_back(value);
    }

    dbsalvage_row row{};
    row.table = progress_.table;
    row.parser = parser.parserName;
    row.rowid_status = RowidCode(origin.rowid);
    row.rowid = row.rowid_status == DBSALVAGE_ROWID_NONE ? 0 : origin.key;
    row.region = RegionCode(parser.currentRegion);
    row.header = HeaderCode(origin.header);
    row.attribution = parser.currentRegion == RowRegion::Freelist ? DBSALVAGE_TABLE_BY_FIT
                                                                  : DBSALVAGE_TABLE_BY_BTREE;
    row.page = parser.currentPage;
    row.offset = (std::int64_t{parser.currentPage} - 1) * pageSize_ + origin.start;
    row.value_count = static_cast<std::uint32_t>(values_.size());
    row.values = values_.data();
    place_ = dbsalvage_place{};
    place_.region = row.region;
    place_.image = DBSALVAGE_IMAGE_MAIN;
    place_.page = row.page;
    place_.offset = row.offset;
    row.place_count = 1;
    row.places = &place_;
    evidence.header = row.header;
    evidence.attribution = row.attribution;
    const Rating rating = RateRow(evidence);
    reasons_ = ReasonWords(rating.reasons);
    row.certainty = rating.certainty;
    row.reasons = reasons_.c_str();

    ++rows_;
    ++tableRows_;
    if (callbacks_.row != nullptr) Answer(callbacks_.row(context_, &row));
}
