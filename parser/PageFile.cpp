/*
 * These helpers share the stream's one position: SeekTo sets it, and ReadPageBytes reads on from
 * there.
 */
#include "parser/PageFile.h"

#include "platform/File.h"

std::int64_t FileSizeOf(std::FILE* file) {
    if (!platform::SeekStream(file, 0, SEEK_END)) return 0;
    const std::int64_t size = platform::StreamPosition(file);
    platform::SeekStream(file, 0, SEEK_SET);
    // An unknown size becomes 0, and ReadPage then turns down every page.
    return size < 0 ? 0 : size;
}

bool SeekTo(std::FILE* file, std::int64_t offset) {
    return offset >= 0 && platform::SeekStream(file, offset, SEEK_SET);
}

void ReadPageBytes(std::FILE* file, unsigned char* buffer, std::int32_t pageSize) {
    static_cast<void>(std::fread(buffer, 1, static_cast<std::size_t>(pageSize), file));
}
