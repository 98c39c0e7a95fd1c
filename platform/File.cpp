// What the platform layer's file calls share on every system: the file object's moves, exact
// reads and copies, and reads to the end of a bare handle.
#include "platform/File.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace platform {

File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(other.handle_),
      shared_(other.shared_),
      accessTimeKept_(other.accessTimeKept_),
      error_(std::move(other.error_)) {
    // Minus one marks the moved-from object as closed. Without it both destructors would close one
    // handle, by then perhaps reused for another file.
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    // On a self-move, Close() would end the very handle this object is to keep.
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        shared_ = other.shared_;
        accessTimeKept_ = other.accessTimeKept_;
        error_ = std::move(other.error_);
        other.handle_ = -1;
    }
    return *this;
}

bool File::ReadAt(std::int64_t offset, void* into, std::size_t size) const {
    // A failed read answers -1 and a file that ends early a smaller count, so this one comparison
    // refuses both.
    return ReadUpTo(offset, into, size) == static_cast<std::int64_t>(size);
}

bool CopyBytes(const File& from, const File& to, std::int64_t size) {
    constexpr std::int64_t kChunk = std::int64_t{1} << 20;
    if (size <= 0) return true;
    // The buffer is never larger than the copy. A size of 2.5 MiB goes in rounds of 1, 1 and 0.5
    // MiB.
    std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min(size, kChunk)));
    for (std::int64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(std::min(size - at, kChunk));
        if (!from.ReadAt(at, chunk.data(), n) || !to.WriteAt(at, chunk.data(), n)) return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

bool ReadFully(FileHandle file, std::int64_t offset, void* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t got = ReadAt(file, offset + static_cast<std::int64_t>(done),
                                        static_cast<char*>(into) + done, size - done);
        // One ReadAt may give fewer bytes than asked, so the loop goes on; 0 means the file ended
        // before `size` bytes.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace platform
