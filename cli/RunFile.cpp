/*
 * Keeps the run's record in memory and writes it whole each time, replacing the file's content.
 * AddDatabase only gathers text, which reaches the file when Finish writes.
 */
#include "cli/RunFile.h"

#include <cerrno>
#include <cstring>

#include "platform/File.h"

namespace cli {

RunFile::~RunFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void RunFile::AddDatabase(const std::string& json) {
    databases_ += (databases_.empty() ? "" : ",\n") + json;
}

bool RunFile::Finish(const RunEnd& end) {
    bool written = Write(RunEndJson(run_, end));
    // Closing can fail too, as buffered data may be written then; an earlier error is kept.
    if (file_ != nullptr && std::fclose(file_) != 0 && written) {
        errno_ = errno;
        written = false;
    }
    // Keeps the destructor from closing the file twice.
    file_ = nullptr;
    return written;
}

bool RunFile::Write(const std::string& end) {
    if (file_ == nullptr) return false;
    const std::string text = "{\"run\":" + RunStartJson(run_) + ",\n\"databases\":[" + databases_ +
                             "],\n\"end\":" + end + "}\n";
    if (!platform::EmptyStream(file_)) {
        errno_ = errno;
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), file_);
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
        // The stream can be in error while errno is 0, so EIO stands in.
        errno_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

std::string RunFile::error() const {
    return path_ + ": " + (errno_ != 0 ? std::strerror(errno_) : "cannot be written");
}

}  // namespace cli
