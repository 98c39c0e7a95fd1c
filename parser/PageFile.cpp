#include "parser/PageFile.h"

#include <sys/types.h>

std::int64_t FileSizeOf(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t size = ftello(file);
    fseeko(file, 0, SEEK_SET);
    return size < 0 ? 0 : static_cast<std::int64_t>(size);
}

bool SeekTo(std::FILE* file, std::int64_t offset) {
    return offset >= 0 && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

void ReadPageBytes(std::FILE* file, unsigned char* buffer, std::int32_t pageSize) {
    static_cast<void>(std::fread(buffer, 1, static_cast<std::size_t>(pageSize), file));
}
