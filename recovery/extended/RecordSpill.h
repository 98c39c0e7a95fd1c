// Where the extended recovery keeps the values of the records it found until it delivers them:
// a private temporary file, unlinked as soon as it is made, so that the rows of a large
// database do not all sit in memory. Appends may come from several threads at once; each
// record is read back by the place its append answered. Nothing is ever written beside the
// evidence: the files live in TMPDIR (or /tmp).
//
// A write to a file holds that file's lock in the kernel, so threads appending to one file wait
// on each other. Each thread therefore appends to a file of its own among kFiles, made when the
// thread first appends; a place names the file in its top bits and the offset in the rest.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/File.h"
#include "recovery/extended/CarvedRecord.h"

class RecordSpill {
public:
    RecordSpill() = default;
    ~RecordSpill();
    RecordSpill(const RecordSpill&) = delete;
    RecordSpill& operator=(const RecordSpill&) = delete;

    // Makes the first file; false (the records then stay in memory) when none can be had.
    bool Open();
    bool open() const { return files_[0].fd.load() != platform::kNoFile; }

    // Writes the whole record (its rowid, how it was read and where its cell stood, its serial
    // types, values, overflow pages and other readings); answers where, or -1 when it could not
    // be written (the caller keeps it).
    std::int64_t Append(const CarvedRecord& record);
    // Reads it back into `record`, every field. False when the files cannot give it.
    bool Load(std::int64_t at, CarvedRecord& record) const;

private:
    static constexpr std::size_t kFiles = 16;
    static constexpr int kPlaceShift = 56;  // a place: file << kPlaceShift | offset

    struct File {
        std::atomic<platform::FileHandle> fd{platform::kNoFile};
        std::atomic<std::int64_t> end{0};
        bool tried = false;  // an open was tried (under opening_)
    };
    // The file the calling thread appends to, made on its first use; the first file when
    // another cannot be made.
    std::size_t FileOfThisThread();

    std::array<File, kFiles> files_;
    std::mutex opening_;
};
