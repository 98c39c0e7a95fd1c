// The strict decoder of the message-table profile: a record is accepted only when every
// declared column matches its serial type, and its key is not established.
#include <memory>
#include <utility>

#include "DeletedRecord.h"
#include "parser/PagePaser.h"
#include "parser/RecordList.h"

// Reads one serial type per declared column, in order, moving position past each. A false return
// leaves position, limit and candidates as far as they had got, so the caller must discard them.
bool CPagePaser::ParserRecordHeader(const unsigned char* page,
                                    std::vector<FieldCandidate>& candidates, std::int64_t& position,
                                    std::int64_t& limit) {
    const unsigned char* end = PageEnd(page);
    for (const std::string& declared : columnTypes) {
        // Ten bytes must remain in the page, one more than the longest varint: with a 4096-byte
        // page, position 4086 is read and 4087 is refused.
        if (position < 0 || position + 10 > pageSize) return false;
        const Varint serialType = GetVarint(page + position, end);
        if (serialType.width == 0) return false;
        // Serial types 8 and 9 are SQLite's constants 0 and 1, which have no body bytes, so they
        // pass whatever type the column declares.
        const FieldCandidate candidate = ClassifySerialType(serialType.value);
        // Unlike the lenient decoder, a column declared "NULL" admits nothing but NULL here.
        const bool passes = candidate.type == ValueType::Null || serialType.value == 8 ||
                            serialType.value == 9 ||
                            (TypeNameEquals(candidate.type, declared) && candidate.size >= 0);
        if (!passes) return false;
        position += serialType.width;
        // The budget grows by the body size of each field: starting from 0, fields of 4 and 20
        // bytes make it 24.
        limit += candidate.size;
        candidates.push_back(candidate);
    }
    return true;
}

// Appends one default candidate per declared column after those already in the list; it does not
// clear it.
void CPagePaser::InitFieldCandidates(std::vector<FieldCandidate>& candidates) {
    candidates.insert(candidates.end(), columnTypes.size(), FieldCandidate{});
}

// Turns an exception of the decoding into 0. The flag is cleared first so that it reads false on
// every failure, and consumed is then left untouched.
int CPagePaser::ParserRecordStrict(const unsigned char* page, int start, int limit, int* consumed,
                                   bool* appended) {
    if (appended != nullptr) *appended = false;
    try {
        return DecodeRecordStrict(page, start, limit, consumed, appended);
    } catch (...) {
        return 0;
    }
}

int CPagePaser::DecodeRecordStrict(const unsigned char* page, int start, int limit, int* consumed,
                                   bool* appended) {
    if (page == nullptr || start < 0 || start > pageSize) return 0;
    // The list is a member reused by each decode, and origin.candidates points into it, so that
    // pointer serves this record alone.
    candidates_.clear();
    std::int64_t position = start;
    std::int64_t budget = limit;
    if (!ParserRecordHeader(page, candidates_, position, budget)) return 0;

    RecordPtr record(new DeletedRecord());
    const bool copied = BuildRecord(record.get(), candidates_, page, position, start, budget);
    RecordOrigin origin;
    origin.start = start;
    origin.header = HeaderStatus::TypesOnly;
    origin.candidates = &candidates_;
    const bool kept = KeepRecord(std::move(record), copied, 0, origin);
    if (appended != nullptr) *appended = kept;
    *consumed = position - start > 0 ? static_cast<int>(position - start) : 1;
    // 1 means that the serial types matched, even when KeepRecord did not keep the record;
    // appended tells the two apart. At least one byte is reported consumed.
    return 1;
}
