// The key of an encrypted database and its cipher parameters, as the command takes them: the
// options of recover, tables and info, the DBSALVAGE_KEY environment variable, and the lines the
// command writes about how a database was decrypted. The key itself is never shown: not in a
// message, not in an error, not in an output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"

namespace CLI {
class App;
}

namespace cli {

class Console;

struct KeyOptions {
    std::optional<std::string> key;  // --key PASSPHRASE
    std::optional<std::string> keyFile;
    std::optional<std::string> rawKey;  // hex, 64 digits, or 96 with the salt
    std::optional<std::string> salt;    // hex, 32 digits
    std::string compat = "auto";
    std::optional<std::uint32_t> kdfIter;
    std::optional<std::uint32_t> pageSize;
    std::optional<std::string> hmac;
    std::optional<std::string> kdf;
    std::optional<std::uint32_t> plaintextHeader;
    bool ignoreHmac = false;
};

// Adds the key and cipher options to a subcommand.
void AddKeyOptions(CLI::App& command, KeyOptions& options);

// The key the options name, or DBSALVAGE_KEY when none does, with the cipher settings; the key
// bytes are wiped when the object goes.
class Key {
public:
    Key() = default;
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    Key(Key&& other) noexcept;
    Key& operator=(Key&&) = delete;

    // Null when no key was given: the databases are read as plain ones.
    const dbsalvage_cipher* settings() const { return given_ ? &settings_ : nullptr; }

private:
    friend std::optional<Key> ResolveKey(KeyOptions& options, std::string* error);
    void Point();

    bool given_ = false;
    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> salt_;
    dbsalvage_cipher settings_{};
};

// Nothing, with the reason in `error` (which never holds the key), when the options are wrong:
// two keys, an unreadable key file, a raw key that is not hex of the right length, a cipher
// parameter without a key. The key's text in `options` is wiped, and DBSALVAGE_KEY is taken out
// of the environment, its bytes wiped.
std::optional<Key> ResolveKey(KeyOptions& options, std::string* error);

// Overwrites the values of --key and --raw-key in the program's arguments, so that the process
// list shows them no longer than the parse took.
void ScrubKeyArguments(int argc, char** argv);
// The program's arguments as a report may show them: the values of --key and --raw-key are
// replaced by "(not shown)". Call it before ScrubKeyArguments.
std::vector<std::string> ShownArguments(int argc, char** argv);

// Says on standard error how `db`, opened with `settings` (null: no key), was read: the version
// found by trying each one's defaults (unless `quiet`), the pages, frames and records whose HMAC
// failed, a key given for a plain database.
void ReportCipher(const std::string& path, ::dbsalvage* db, const dbsalvage_cipher* settings,
                  bool quiet, Console& console);

// The cipher facts for `dbsalvage info` of an encrypted database, as text lines (the JSON is in
// cli/DescribeJson.h); empty for a plain one.
std::string CipherInfoText(const dbsalvage_cipher_info& info);

}  // namespace cli
