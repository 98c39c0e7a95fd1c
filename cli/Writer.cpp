#include "cli/Writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/Values.h"

namespace cli {

std::string Writer::TakeError() {
    errorTaken_ = errorTaken_ || !error_.empty();
    return std::exchange(error_, std::string());
}

std::string Writer::TakeItemError() { return std::exchange(itemError_, std::string()); }

std::vector<std::string> Writer::TakeNotes() {
    return std::exchange(notes_, std::vector<std::string>());
}

bool Writer::Check(std::FILE* out, const std::string& name) {
    if (std::ferror(out) == 0) return true;
    const int error = errno;
    if (error == EPIPE) readerGone_ = true;
    return Fail((name.empty() ? outputName_ : name) + ": " +
                (error != 0 ? std::strerror(error) : "cannot be written"));
}

}  // namespace cli
