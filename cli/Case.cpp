/*
 * Collects what is known of a database's evidence files and of how the database was read. The
 * constructor takes sizes and times, then starts a thread that hashes the files while the caller
 * goes on with the handle. Finish copies the handle's facts, maps pages if asked, joins the thread
 * and takes the sizes and times again to see what moved. The thread and the handle's owner share
 * facts_: until the join, the thread alone touches the entries of files, and the owner keeps to
 * the other members.
 */
#include "cli/Case.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "cli/Digest.h"
#include "cli/Text.h"
#include "cli/Times.h"
#include "platform/File.h"

namespace cli {

namespace {

// How an encrypted database was read, for the facts line: the format's version and parameters,
// and the pages, frames and records whose HMAC failed. Only that a key was used, never the key.
std::string EncryptionText(const dbsalvage_cipher_info* cipher) {
    if (cipher == nullptr || cipher->encrypted == 0) return "";
    std::string text =
        fmt::format("encrypted (SQLCipher format version {}{}), decrypted with ", cipher->compat,
                    cipher->detected != 0 ? ", found by trying each version" : "");
    text += cipher->raw_key != 0
                ? std::string("a raw key")
                : fmt::format("a passphrase (PBKDF2-HMAC-{}, {} iterations)",
                              dbsalvage_digest_name(cipher->kdf), cipher->kdf_iter);
    text += fmt::format(", page HMAC {}", dbsalvage_digest_name(cipher->hmac));
    // The first count is widened so that the sum is made in 64 bits. With 2 pages, 0 frames and 1
    // record the sum is 3, and all three counts are printed, the zero included.
    const std::uint64_t failed = std::uint64_t{cipher->hmac_failed_page_count} +
                                 cipher->hmac_failed_frame_count + cipher->hmac_failed_record_count;
    if (failed != 0) {
        text += fmt::format("; HMAC failed on {} pages, {} log frames and {} journal records ({})",
                            cipher->hmac_failed_page_count, cipher->hmac_failed_frame_count,
                            cipher->hmac_failed_record_count,
                            cipher->ignore_hmac != 0 ? "decrypted all the same"
                                                     : "skipped: nothing read from them");
    }
    return text;
}

// Size and modification time of the file at `path`; false when none stands there.
bool StatFile(const std::string& path, EvidenceFile& file) {
    const std::optional<platform::FileStatus> status = platform::StatusOf(path);
    if (!status) {
        // A missing file is an ordinary answer and leaves `problem` empty. Another error, such as
        // a denied directory, also returns false but keeps its text. errno must be read before
        // another call can overwrite it.
        if (errno != ENOENT) file.problem = std::strerror(errno);
        return false;
    }
    file.size = status->size;
    file.modified = FileTime{status->modifiedSeconds, status->modifiedNanoseconds};
    file.statusChanged = FileTime{status->changedSeconds, status->changedNanoseconds};
    file.accessed = FileTime{status->accessedSeconds, status->accessedNanoseconds};
    // The file still counts as existing, but a non-empty `problem` makes the hashing thread pass
    // it by: reading a pipe or a device might never end.
    if (status->kind != platform::FileKind::Regular) file.problem = "not a regular file";
    return true;
}

EvidenceFile Evidence(const std::string& role, const std::string& path, bool read) {
    EvidenceFile file;
    file.role = role;
    file.path = path;
    file.read = read;
    file.exists = StatFile(path, file);
    return file;
}

}  // namespace

FactsGathering::FactsGathering(const std::string& path, ::dbsalvage* db, bool (*stopped)(),
                               bool pages)
    : db_(db), stopped_(stopped), pages_(pages) {
    const dbsalvage_info* info = dbsalvage_get_info(db);
    facts_.files.push_back(Evidence("database", path, true));
    // The log and journal read, or else those beside the database, which the run left out.
    const auto side = [&](const char* role, const char* read, const char* suffix) {
        if (read != nullptr && *read != '\0') {
            facts_.files.push_back(Evidence(role, read, true));
        } else {
            // For "a.db" this looks for "a.db-wal" or "a.db-journal". One that is found is listed
            // with `read` false, and is hashed and checked like the others.
            EvidenceFile beside = Evidence(role, path + suffix, false);
            if (beside.exists) facts_.files.push_back(std::move(beside));
        }
    };
    side("wal", info != nullptr ? info->wal_path : nullptr, "-wal");
    side("journal", info != nullptr ? info->journal_path : nullptr, "-journal");
    // Started last, once the list is complete: the loop holds references into facts_.files, and
    // adding an entry later could move them. The thread also uses `this`, so the object must stay
    // where it is until the join.
    hashing_ = std::thread([this] {
        for (EvidenceFile& file : facts_.files) {
            if (!file.exists || !file.problem.empty()) continue;
            std::string error;
            // stopped_ is handed over on this thread, so it must be callable from here as well as
            // from the caller's.
            if (std::optional<std::string> digest = FileSha256(file.path, stopped_, &error)) {
                file.sha256 = *digest;
            } else {
                file.problem = "no SHA-256: " + error;
            }
        }
    });
}

FactsGathering::~FactsGathering() {
    // Covers an object dropped without Finish: destroying a std::thread that is still joinable
    // ends the program.
    if (hashing_.joinable()) hashing_.join();
}

// Call it once: it moves facts_ out, which leaves the object without its files.
DatabaseFacts FactsGathering::Finish() {
    if (const dbsalvage_info* info = dbsalvage_get_info(db_)) {
        facts_.info = *info;
        facts_.journalMode = info->journal_mode != nullptr ? info->journal_mode : "";
        facts_.walStatus = info->wal_status != nullptr ? info->wal_status : "";
        facts_.journalStatus = info->journal_status != nullptr ? info->journal_status : "";
        facts_.liveView = info->live_view != nullptr ? info->live_view : "";
    }
    // The struct copy above brought the handle's pointers with it. They are cleared because the
    // returned facts may outlive the handle.
    facts_.info.path = nullptr;
    facts_.info.journal_mode = facts_.info.wal_path = facts_.info.wal_status = nullptr;
    facts_.info.journal_path = facts_.info.journal_status = facts_.info.journal_super = nullptr;
    facts_.info.live_view = nullptr;

    facts_.encryption = EncryptionText(dbsalvage_get_cipher_info(db_));
    // Done before the join, so that the page map is read while hashing goes on; MapPages leaves
    // facts_.files alone.
    if (pages_) MapPages();
    // CheckFiles reads and writes the same entries as the thread, so it has to wait for it.
    // Joining first also means that a change made during hashing is seen.
    if (hashing_.joinable()) hashing_.join();
    CheckFiles();
    facts_.gathered = true;
    return std::move(facts_);
}

void FactsGathering::MapPages() {
    // The first call passes no buffer and gives the count that sizes the vector; the second fills
    // it. A negative count is a failure, whose message is kept in place of the pages.
    const std::int64_t count = dbsalvage_page_map(db_, nullptr, 0);
    if (count >= 0) {
        facts_.pages.resize(static_cast<std::size_t>(count));
        dbsalvage_page_map(db_, facts_.pages.data(), count);
    } else {
        facts_.pageProblem = dbsalvage_errmsg(db_);
    }
    for (std::uint32_t i = 0; i < dbsalvage_image_count(db_); ++i) {
        facts_.images.push_back(*dbsalvage_image_at(db_, i));
    }
    for (std::uint32_t i = 0; i < dbsalvage_table_count(db_); ++i) {
        const dbsalvage_table* table = dbsalvage_table_at(db_, i);
        // SQLite gives a virtual table root page 0, as it has no tree of its own; such tables are
        // left out.
        if (table->root_page > 0) facts_.trees.emplace_back(table->root_page, table->name);
    }
}

void FactsGathering::CheckFiles() {
    for (EvidenceFile& file : facts_.files) {
        if (!file.exists) continue;
        EvidenceFile now;
        const bool stands = StatFile(file.path, now);
        // A file that is gone counts as changed. The access time is not compared, since the run's
        // own reading can move it.
        file.changed = !stands || now.size != file.size ||
                       now.modified.seconds != file.modified.seconds ||
                       now.modified.nanoseconds != file.modified.nanoseconds;
    }
}

DatabaseFacts UnscannedFacts(const std::string& path) {
    DatabaseFacts facts;
    facts.files.push_back(Evidence("database", path, false));
    return facts;
}

std::string UtcText(std::int64_t seconds, std::int64_t nanoseconds) {
    std::string text = UtcDate(seconds, 0);
    text.pop_back();  // the "Z", after the fraction
    // The fraction is padded to nine digits: 5 nanoseconds give ".000000005", where an unpadded 5
    // would read as half a second.
    if (nanoseconds >= 0) text += fmt::format(".{:09}", nanoseconds % 1000000000);
    return text + "Z";
}

}  // namespace cli
