// A directory of the process's own for the private copies the recovery makes (the live view, the
// plaintext twins of an encrypted database): made fresh under TMPDIR with mode 0700, never beside
// the evidence, and removed with everything in it when the object goes.
#pragma once

#include <string>

// The directory temporary files go in: TMPDIR when it is set and not empty, otherwise /tmp.
std::string TemporaryDirectory();

class PrivateDirectory {
public:
    PrivateDirectory() = default;
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    // Makes a new directory named `prefix` and a unique suffix in TemporaryDirectory(). False,
    // with the reason in `error`, when it cannot be made.
    bool Make(const std::string& prefix, std::string* error);

    // The directory's path; empty until Make succeeds.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
