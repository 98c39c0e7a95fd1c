/*
 * Makes an encrypted database and its plain twin from the same transactions, and can decrypt the
 * former independently. BuildEncrypted runs each transaction on the plain file at once, recording
 * the truth after each commit, while it collects the same SQL into a script that RunSqlcipher
 * feeds to the tool at the end. DecryptedByTest derives the keys and checks and decrypts page by
 * page. MessageStoreScript supplies a repeatable list of transactions.
 */
#include "tests/support/Encrypted.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/Crypto.h"
#include "tests/support/Situations.h"
#include "tests/support/TempDir.h"

void RunSqlcipher(const std::string& path, const std::string& script) {
#if defined(_WIN32)
    // The sqlcipher command is a Linux tool here; the suites that need it are not built for
    // Windows (tests/CMakeLists.txt).
    static_cast<void>(script);
    throw std::runtime_error("no sqlcipher command on Windows to make " + path);
#else
    const TempDir scratch;
    const std::string errors = scratch.File("errors");
    // Standard error goes to a scratch file because popen gives only one pipe, used here for the
    // script.
    const std::string command =
        std::string(kSqlcipher) + " -batch -bail '" + path + "' >/dev/null 2>'" + errors + "'";
    std::FILE* tool = ::popen(command.c_str(), "w");
    if (tool == nullptr) throw std::runtime_error("cannot run " + command);
    std::fwrite(script.data(), 1, script.size(), tool);
    // Closing the pipe ends the tool's input, and pclose waits for it to finish, so the error file
    // is complete when it is read.
    const int status = ::pclose(tool);
    // popen runs the tool through a shell. If the shell outlives the killed tool it exits with 128
    // + 9 = 137; if the shell was replaced by the tool, the signal itself shows in the status.
    const bool killed = WIFEXITED(status) && WEXITSTATUS(status) == 128 + 9;
    const bool killedBySignal = WIFSIGNALED(status) && WTERMSIG(status) == 9;
    const bool askedToDie = script.find("kill -9") != std::string::npos;
    const std::string said = ReadFileBytes(errors);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) &&
        !(askedToDie && (killed || killedBySignal))) {
        throw std::runtime_error("sqlcipher failed on " + path + ": " + said);
    }
    // Any message counts as a failure even with status 0, except for a script that kills the tool,
    // where the shell may report the kill.
    if (!said.empty() && !askedToDie) throw std::runtime_error("sqlcipher said: " + said);
#endif
}

DatabaseTruth BuildEncrypted(const EncryptedDatabase& database,
                             const std::vector<std::string>& transactions,
                             const std::string& encrypted, const std::string& plain) {
    // The key must come before any statement that touches the file, and the cipher settings before
    // the first page is written.
    std::string script = "PRAGMA key='" + database.passphrase + "';\n";
    for (const std::string& pragma : database.setup) script += pragma + ";\n";
    script += "PRAGMA secure_delete=OFF;\nPRAGMA auto_vacuum=NONE;\n";
    script += database.wal ? "PRAGMA journal_mode=WAL;\nPRAGMA wal_autocheckpoint=0;\n"
                           : "PRAGMA journal_mode=DELETE;\n";

    DatabaseTruth truth;
    truth.path = plain;
    {
        DbBuilder db(plain, database.pageSize);
        // The reserve must be set before the first page is written. It leaves both files the same
        // room for content: 1024 - 48 = 976 bytes a page by default.
        int reserve = kSqlcipherReserve;
        if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve) !=
            SQLITE_OK) {
            throw std::runtime_error("the engine takes no reserved bytes");
        }
        if (database.wal) db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        TruthRecorder recorder(db, truth);
        for (std::size_t i = 0; i < transactions.size(); ++i) {
            // The same text goes to both engines, one commit each, and the truth is refreshed
            // after each commit so that row versions later changed or deleted are still seen.
            db.Exec("BEGIN;\n" + transactions[i] + "\nCOMMIT;");
            recorder.Refresh();
            script += "BEGIN;\n" + transactions[i] + "\nCOMMIT;\n";
            if (database.wal && i == 0) {
                // Moves the first transaction into the database file and empties the log, on both
                // sides at the same point; the later ones stay in the log.
                db.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
                script += "PRAGMA wal_checkpoint(TRUNCATE);\n";
            }
        }
        if (database.wal) {
            // The plain twin's log is kept by leaving the file as a crash leaves it: its bytes
            // are copied while the engine still holds them.
            WriteFileBytes(plain + ".copy", ReadFileBytes(plain));
            WriteFileBytes(plain + ".copy-wal", ReadFileBytes(plain + "-wal"));
        }
    }
    if (database.wal) {
        // The builder has closed by now, and closing checkpoints the log and removes it. The
        // copies put back the state from before the close.
        WriteFileBytes(plain, ReadFileBytes(plain + ".copy"));
        WriteFileBytes(plain + "-wal", ReadFileBytes(plain + ".copy-wal"));
        std::remove((plain + ".copy").c_str());
        std::remove((plain + ".copy-wal").c_str());
        // The shell that .shell starts has the tool as its parent, so $PPID is the tool itself. It
        // dies without closing the database, and its log stays.
        script += ".shell kill -9 $PPID\n";
    }
    RunSqlcipher(encrypted, script);
    return truth;
}

std::string DecryptedByTest(const std::string& bytes, const std::string& passphrase, int pageSize,
                            int kdfIterations) {
    // The file's first 16 bytes are the salt, standing where a plain database has its magic.
    const auto* salt = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned char key[32];
    unsigned char hmacKey[32];
    unsigned char mask[16];
    for (int i = 0; i < 16; ++i) mask[i] = static_cast<unsigned char>(salt[i] ^ 0x3a);
    platform::Pbkdf2Hmac(
        platform::HashKind::Sha1, reinterpret_cast<const unsigned char*>(passphrase.data()),
        passphrase.size(), salt, 16, static_cast<std::uint32_t>(kdfIterations), key, 32);
    // The HMAC key is derived from the encryption key, not from the passphrase, with the masked
    // salt and 2 rounds.
    platform::Pbkdf2Hmac(platform::HashKind::Sha1, key, 32, mask, 16, 2, hmacKey, 32);
    const auto size = static_cast<std::size_t>(pageSize);
    const std::size_t usable = size - kSqlcipherReserve;
    std::string plain = bytes;
    const std::unique_ptr<platform::Aes256Cbc> aes = platform::Aes256Cbc::Make(key);
    const std::unique_ptr<platform::Hmac> hmac =
        platform::Hmac::Make(platform::HashKind::Sha1, hmacKey, 32);
    // Only whole pages are decrypted; a shorter rest at the end is returned as it was.
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        const auto pageNo = static_cast<std::uint32_t>(at / size + 1);
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        auto* out = reinterpret_cast<unsigned char*>(&plain[at]);
        // Page 1 starts after the salt. With 1024-byte pages its ciphertext is bytes 16 to 975
        // (960 bytes), the IV 976 to 991 and the HMAC 992 to 1011.
        const std::size_t start = pageNo == 1 ? 16 : 0;
        // The page number enters the HMAC lowest byte first, so page 1 is 01 00 00 00. A page
        // moved to another place therefore fails the check.
        const unsigned char number[4] = {
            static_cast<unsigned char>(pageNo), static_cast<unsigned char>(pageNo >> 8),
            static_cast<unsigned char>(pageNo >> 16), static_cast<unsigned char>(pageNo >> 24)};
        unsigned char mac[20];
        // The HMAC covers the ciphertext and the IV after it, then the page number, and is checked
        // before anything is decrypted.
        if (!hmac->Compute({{in + start, usable + 16 - start}, {number, 4}}, mac) ||
            !platform::SameBytesConstantTime(mac, in + usable + 16, 20)) {
            throw std::runtime_error("page " + std::to_string(pageNo) + " fails its HMAC");
        }
        aes->Decrypt(in + usable, in + start, usable - start, out + start);
        if (pageNo == 1) std::copy_n("SQLite format 3", 16, out);
    }
    return plain;
}

std::vector<std::string> MessageStoreScript() {
    // The fixed seed gives the same texts in each run, so both databases and repeated tests see
    // the same rows.
    FixedGenerator generator(0x5eed);
    std::vector<std::string> transactions;
    std::string create =
        "CREATE TABLE message(id INTEGER PRIMARY KEY, guid TEXT, body TEXT, sent INTEGER, "
        "score REAL);\n";
    for (int i = 1; i <= 240; ++i) {
        // Every 17th row draws its length from a much larger bound, so that some bodies can exceed
        // a 1024-byte page and spill onto overflow pages.
        const std::size_t length = 8 + generator.Pick(i % 17 == 0 ? 1500 : 160);
        create += "INSERT INTO message(guid, body, sent, score) VALUES('" + Token("m", i) + "', '" +
                  Token("body", i) + " " + Words(generator, length) + "', " +
                  std::to_string(1600000000 + i * 37) + ", " + std::to_string(i) + ".25);\n";
    }
    transactions.push_back(create);

    std::string singly;
    // Deletes ids 7, 18, ... 238, 22 scattered rows whose neighbours stay.
    for (int i = 7; i <= 240; i += 11)
        singly += "DELETE FROM message WHERE id=" + std::to_string(i) + ";\n";
    transactions.push_back(singly);
    // A run of neighbouring rows; 128, 139 and 150 are already gone, so 28 are deleted here.
    transactions.push_back("DELETE FROM message WHERE id BETWEEN 120 AND 150;");
    // Rewrites seven rows, 13, 26, ... 91, with longer bodies, so each has an old and a new
    // version.
    transactions.push_back(
        "UPDATE message SET body = body || ' edited' WHERE id % 13 = 0 AND id < 100;");

    std::string contacts = "CREATE TABLE contact(id INTEGER PRIMARY KEY, name TEXT, phone TEXT);\n";
    for (int i = 1; i <= 60; ++i) {
        contacts += "INSERT INTO contact(name, phone) VALUES('" + Token("name", i) + " " +
                    Words(generator, 12 + generator.Pick(40)) + "', '+1555" +
                    std::to_string(1000000 + i) + "');\n";
    }
    // Comes after the message deletes, so the new table may reuse pages they freed.
    transactions.push_back(contacts);
    transactions.push_back("DELETE FROM contact WHERE id % 3 = 0;");
    transactions.push_back("DELETE FROM message WHERE id BETWEEN 200 AND 215;");
    return transactions;
}
