// What the platform layer's file calls share on every system.
#include "platform/File.h"

namespace platform {

bool ReadFully(FileHandle file, std::int64_t offset, void* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t got = ReadAt(file, offset + static_cast<std::int64_t>(done),
                                        static_cast<char*>(into) + done, size - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace platform
