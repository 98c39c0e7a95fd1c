// Where the extended recovery keeps the values of the records it found until it delivers them:
// a private temporary file, unlinked as soon as it is made, so that the rows of a large
// database do not all sit in memory. Appends may come from several threads at once; each
// record is read back by the offset its append answered. Nothing is ever written beside the
// evidence: the file lives in TMPDIR (or /tmp).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "recovery/CarvedRecord.h"

class RecordSpill {
public:
    RecordSpill() = default;
    ~RecordSpill();
    RecordSpill(const RecordSpill&) = delete;
    RecordSpill& operator=(const RecordSpill&) = delete;

    // Makes the file; false (the records then stay in memory) when none can be had.
    bool Open();
    bool open() const { return fd_ >= 0; }

    // Writes the record's serial types, values and overflow pages; answers where, or -1 when
    // they could not be written (the caller keeps them).
    std::int64_t Append(const CarvedRecord& record);
    // Reads them back into `record`, whose other fields are left as they are. False when the
    // file cannot give them.
    bool Load(std::int64_t at, CarvedRecord& record) const;

private:
    int fd_ = -1;
    std::atomic<std::int64_t> end_{0};
};
