/*
 * Decides whether a path may be written, and creates or removes files only after that decision.
 * AddEvidence records a database and its side files by canonical path and, where they exist, by
 * file identity: the path also covers names not on disk yet, the identity covers other names of
 * the same file. Refusal adds the rules for existing files to the evidence check, and
 * DatabaseRefusal adds the side files to Refusal. Evidence added after a check has no effect on
 * it, so all of it must be registered before the first output is created.
 */
#include "cli/OutputFiles.h"

#include <cerrno>
#include <cstring>

#include "platform/File.h"

namespace cli {

namespace {

// Each starts with a hyphen, which the messages drop by printing from `suffix + 1`: "-wal" reads
// as "wal".
constexpr const char* kSideSuffixes[] = {"-journal", "-wal", "-shm"};

std::string Canonical(const std::string& path) { return platform::CanonicalPath(path); }

bool Exists(const std::string& path) { return platform::StatusOf(path, false).has_value(); }

}  // namespace

void OutputFiles::AddEvidence(const std::string& path) {
    auto add = [this](const std::string& file, bool sideFile) {
        // Recorded even when the file does not exist, so that a database without a log still keeps
        // its "-wal" name from being used as an output.
        evidence_.push_back({Canonical(file), file, sideFile});
        if (const std::optional<platform::FileStatus> status = platform::StatusOf(file)) {
            identities_.push_back({status->identity, file});
        }
    };
    add(path, false);
    for (const char* suffix : kSideSuffixes) add(path + suffix, true);
}

std::optional<std::string> OutputFiles::IdentityRefusal(const Identity& id) const {
    for (const auto& [known, shown] : identities_) {
        if (known == id) {
            return "it is the evidence file " + shown;
        }
    }
    return std::nullopt;
}

std::optional<std::string> OutputFiles::EvidenceRefusal(const std::string& path) const {
    // Paths are compared first because this works for a file that does not exist and can tell a
    // side file from the database in the message.
    const std::string canonical = Canonical(path);
    for (const EvidenceFile& file : evidence_) {
        if (file.canonical != canonical) continue;
        if (file.sideFile)
            return "SQLite would take it as the journal or log of evidence " + file.shown;
        return "it is the evidence file " + file.shown;
    }
    // The same file reached under another name, such as a hard link, has a different path but the
    // same identity.
    if (const std::optional<platform::FileStatus> status = platform::StatusOf(path)) {
        if (std::optional<std::string> refusal = IdentityRefusal(status->identity)) {
            return refusal;
        }
    }
    // A name that SQLite would take as the journal, log or shared memory of a file that is
    // evidence under another name: a hard link, or a path through a symbolic link.
    for (const char* suffix : kSideSuffixes) {
        const std::size_t length = std::strlen(suffix);
        // A path no longer than the suffix is passed over, since it would leave an empty base
        // name.
        if (path.size() <= length || path.compare(path.size() - length, length, suffix) != 0) {
            continue;
        }
        // With "copy.db-wal" the base is "copy.db"; if that is a hard link to evidence the output
        // is refused, even though "copy.db-wal" itself may not exist.
        const std::string base = path.substr(0, path.size() - length);
        const std::optional<platform::FileStatus> status = platform::StatusOf(base);
        if (!status) continue;
        if (std::optional<std::string> refusal = IdentityRefusal(status->identity)) {
            return "SQLite would take it as the " + std::string(suffix + 1) + " file of " + base +
                   ": " + *refusal;
        }
    }
    return std::nullopt;
}

std::optional<std::string> OutputFiles::Refusal(const std::string& path) const {
    // Evidence is checked before `force_` is looked at, so --force cannot override it.
    if (std::optional<std::string> refusal = EvidenceRefusal(path)) return refusal;
    if (const std::optional<platform::FileStatus> status = platform::StatusOf(path, false)) {
        if (status->kind == platform::FileKind::Directory) return std::string("it is a directory");
        if (!force_) return std::string("it already exists (--force replaces it)");
        // Reached only with --force, which replaces regular files and nothing else.
        if (status->kind != platform::FileKind::Regular) {
            return std::string("it is not a regular file");
        }
    }
    return std::nullopt;
}

std::optional<std::string> OutputFiles::DatabaseRefusal(const std::string& path) const {
    if (std::optional<std::string> refusal = Refusal(path)) return refusal;
    for (const char* suffix : kSideSuffixes) {
        const std::string side = path + suffix;
        if (std::optional<std::string> refusal = EvidenceRefusal(side)) {
            return "its " + std::string(suffix + 1) + " file " + side + ": " + *refusal;
        }
        // An existing side file is refused even with --force; it is not removed here.
        if (Exists(side)) return "a file " + side + " stands beside it";
    }
    return std::nullopt;
}

std::optional<std::string> OutputFiles::StandardOutputRefusal() const {
    const std::optional<platform::FileStatus> status = platform::StandardOutputStatus();
    // Without a status there is no identity to compare, and the output is allowed.
    if (!status) return std::nullopt;
    if (std::optional<std::string> refusal = IdentityRefusal(status->identity)) {
        return "standard output is redirected into the evidence: " + *refusal;
    }
    return std::nullopt;
}

std::FILE* OutputFiles::Create(const std::string& path, std::string* error) const {
    if (std::optional<std::string> refusal = Refusal(path)) {
        *error = path + ": " + *refusal;
        return nullptr;
    }
    std::FILE* file = platform::CreateOutputFile(path, force_);
    if (file == nullptr) *error = path + ": " + std::strerror(errno);
    return file;
}

bool OutputFiles::PrepareDatabase(const std::string& path, std::string* error) const {
    if (std::optional<std::string> refusal = DatabaseRefusal(path)) {
        *error = path + ": " + *refusal;
        return false;
    }
    // Without --force an existing file has already been refused above, so only a forced run gets
    // to the removal. A path with nothing there succeeds without touching the disk.
    if (force_ && Exists(path) && !platform::RemoveFile(path)) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string SafeFileName(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string safe;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The byte is made unsigned so that values from 0x80 up give a shift result of 0 to 15; a
        // negative char would index outside `kHex`.
        const auto c = static_cast<unsigned char>(name[i]);
        // '%' is not plain, so it is encoded too and "50%" becomes "50%25". A dot is plain only
        // after the first byte: "../a" becomes "%2E.%2Fa".
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || (c == '.' && i > 0);
        if (plain) {
            safe.push_back(static_cast<char>(c));
        } else {
            safe.push_back('%');
            safe.push_back(kHex[c >> 4]);
            safe.push_back(kHex[c & 0x0F]);
        }
    }
    // Only an empty name leaves nothing here, and it still needs a usable file name.
    return safe.empty() ? std::string("table") : safe;
}

}  // namespace cli
