/*
 * Registers the decryption options on a subcommand, turns the parsed values into a single Key that
 * owns its bytes, and words how a database was decrypted. AddKeyOptions binds the options to a
 * KeyOptions; after the parse ResolveKey picks the key's source, checks it, fills a
 * dbsalvage_cipher that points into the Key's own vectors, and wipes the key text it read from.
 * ShownArguments must copy the arguments before ScrubKeyArguments overwrites them in place.
 * ReportCipher and CipherInfoText work from the library's dbsalvage_cipher_info alone, and share
 * Ranges for lists of page numbers.
 */
#include "cli/KeyOptions.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>

#include "cli/Console.h"
#include "platform/Crypto.h"
#include "platform/File.h"
#include "platform/System.h"

namespace cli {

namespace {

constexpr char kKeyVariable[] = "DBSALVAGE_KEY";
// 1 << 20 is 1048576 bytes (1 MiB). ReadKeyFile accepts a file of exactly this size and refuses
// one a byte longer.
constexpr std::size_t kKeyFileLimit = 1 << 20;

// Overwrites bytes so that the compiler cannot leave the stores out.
void Wipe(void* data, std::size_t size) {
    // An empty vector may return a null data(), so callers can pass data() and size() without a
    // check of their own.
    if (data != nullptr && size != 0) platform::WipeBytes(data, size);
}

// The bytes go first: clear() only sets the length to zero, and after it size() would leave
// nothing to overwrite.
void Wipe(std::string& text) {
    Wipe(text.data(), text.size());
    text.clear();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of `hex` (an even number of hex digits); false when it holds anything else.
bool FromHex(const std::string& hex, std::vector<unsigned char>& bytes) {
    // An empty `hex` succeeds with no bytes, so the callers check the decoded length themselves.
    // The odd-length test also keeps hex[i + 1] within the text.
    bytes.clear();
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            // The digits before the bad one may be part of a key, so what was decoded so far is
            // wiped before the vector is emptied.
            Wipe(bytes.data(), bytes.size());
            bytes.clear();
            return false;
        }
        // The first digit is the high half: "a7" gives 10 << 4 | 7, which is 160 + 7 = 167.
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

// The passphrase in the key file: its bytes, less one line end at the end. The file is opened
// as evidence is (a FIFO or a device would block or never end: only a regular file is read).
bool ReadKeyFile(const std::string& path, std::vector<unsigned char>& bytes, std::string* error) {
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) {
        *error = path + ": " + file.error();
        return false;
    }
    // One byte more than the limit is asked for, so that a file that is too large shows itself by
    // filling it: a read of 1048577 bytes is refused below without asking for the file's size.
    bytes.assign(kKeyFileLimit + 1, 0);
    const std::int64_t got = file.ReadUpTo(0, bytes.data(), bytes.size());
    if (got < 0 || got > static_cast<std::int64_t>(kKeyFileLimit)) {
        Wipe(bytes.data(), bytes.size());
        bytes.clear();
        *error = path + (got < 0 ? ": cannot be read" : ": larger than a key file can be");
        return false;
    }
    auto size = static_cast<std::size_t>(got);
    // The order matters: "abc\r\n" has 5 bytes, loses the \n and then the \r, and leaves 3. Only
    // one line end goes, so "abc\n\n" keeps its first \n as part of the passphrase. A file with
    // nothing but a line end comes out empty, which ResolveKey then refuses.
    if (size > 0 && bytes[size - 1] == '\n') --size;
    if (size > 0 && bytes[size - 1] == '\r') --size;
    // Must come before resize(), after which the cut-off bytes lie outside the vector's size and
    // the wipe in Key's destructor would not reach them.
    Wipe(bytes.data() + size, bytes.size() - size);
    bytes.resize(size);
    return true;
}

// Takes DBSALVAGE_KEY out of the environment with its bytes wiped where they stood, so that
// neither a program the process starts nor a look at its environment (/proc/PID/environ) finds
// the key.
void ForgetKeyVariable() { platform::ForgetEnvironmentVariable(kKeyVariable); }

// An absent option leaves the choice to the library. The last return takes whatever is not named
// above it; the IsMember checks in AddKeyOptions let only "sha512" get that far. A new digest
// needs a line here and its name in those checks.
std::int32_t DigestCode(const std::optional<std::string>& name) {
    if (!name) return DBSALVAGE_DIGEST_DEFAULT;
    if (*name == "none") return DBSALVAGE_DIGEST_NONE;
    if (*name == "sha1") return DBSALVAGE_DIGEST_SHA1;
    if (*name == "sha256") return DBSALVAGE_DIGEST_SHA256;
    return DBSALVAGE_DIGEST_SHA512;
}

// True when an option that only makes sense with a key was used. The optionals are tested for
// being set, not for their value, so --plaintext-header 0 counts; --cipher-compat auto does not,
// as it equals the default. A new cipher option must be added here too, or it would be silently
// ignored without a key.
bool CipherParametersGiven(const KeyOptions& options) {
    return options.kdfIter || options.pageSize || options.hmac || options.kdf ||
           options.plaintextHeader || options.ignoreHmac || options.salt ||
           options.compat != "auto";
}

// The cipher parameters the options give (zero: the version's own).
void SetParameters(const KeyOptions& options, dbsalvage_cipher& settings) {
    // atoi needs no error handling here, since the option's check admits only "1" to "4" besides
    // "auto".
    settings.compat = options.compat == "auto" ? 0 : std::atoi(options.compat.c_str());
    // The casts to int32 keep the value because AddKeyOptions bounds each number: at most
    // 2147483647 iterations, pages of 65536 and a header of 96 bytes.
    settings.kdf_iter = static_cast<std::int32_t>(options.kdfIter.value_or(0));
    settings.page_size = static_cast<std::int32_t>(options.pageSize.value_or(0));
    settings.hmac = DigestCode(options.hmac);
    settings.kdf = DigestCode(options.kdf);
    settings.plaintext_header = static_cast<std::int32_t>(options.plaintextHeader.value_or(0));
    settings.ignore_hmac = options.ignoreHmac ? 1 : 0;
}

// The salt --cipher-salt gives, unless the raw key gave one already.
bool TakeSalt(const std::string& hex, std::vector<unsigned char>& salt, std::string* error) {
    // `salt` already holds bytes only when a raw key of 96 digits filled it, so ResolveKey must
    // handle the raw key before it calls this.
    if (!salt.empty()) {
        *error = "the salt is given twice: by --raw-key's last 32 hex digits and --cipher-salt";
        return false;
    }
    if (!FromHex(hex, salt) || salt.size() != 16) {
        salt.clear();
        *error = "--cipher-salt takes 32 hex digits";
        return false;
    }
    return true;
}

// "3, 7-9, 12".
std::string Ranges(const std::int64_t* numbers, std::uint32_t count) {
    std::string text;
    for (std::uint32_t i = 0; i < count;) {
        const std::int64_t first = numbers[i];
        std::int64_t last = first;
        // Extends the run while the next number is exactly one higher, and leaves `i` at the start
        // of the next run. With 3, 7, 8, 9, 12 the runs are 3 to 3, 7 to 9 and 12 to 12. The
        // numbers are taken in the order given, so unsorted ones are not merged.
        for (++i; i < count && numbers[i] == last + 1; ++i) last = numbers[i];
        if (!text.empty()) text += ", ";
        text += first == last ? std::to_string(first) : fmt::format("{}-{}", first, last);
    }
    return text;
}

// The one-line summary for CipherInfoText. The parts about detection and the plaintext header
// appear only when their fields are not zero, so a passphrase with a stated version 4 begins
// "version 4: passphrase key".
std::string Parameters(const dbsalvage_cipher_info& info) {
    return fmt::format(
        "version {}{}: {} key, PBKDF2-HMAC-{} with {} iterations, pages of {}, HMAC {}, "
        "{} reserved bytes{}",
        info.compat, info.detected != 0 ? " (found by trying each version)" : "",
        info.raw_key != 0 ? "raw" : "passphrase", dbsalvage_digest_name(info.kdf), info.kdf_iter,
        info.page_size, dbsalvage_digest_name(info.hmac), info.reserved_bytes,
        info.plaintext_header != 0 ? fmt::format(", plaintext header of {}", info.plaintext_header)
                                   : std::string());
}

// Checks a number option's value with `fits`; `rule` says which values fit. A text that is no
// number, or one too large for an unsigned long, fits none of the rules here.
CLI::Validator NumberRule(bool (*fits)(unsigned long), const std::string& rule) {
    // CLI11 takes an empty string from a validator as acceptance and any other text as the error
    // message. `rule` is captured by value because the validator outlives this call; it also
    // serves as the description in the help.
    return CLI::Validator(
        [fits, rule](const std::string& text) {
            const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
            return fits(value) ? std::string() : "Value " + text + " is not " + rule;
        },
        rule, rule);
}

}  // namespace

// CLI11 writes the parsed values through the references bound here, so `options` must stay alive
// and in place until the parse is done.
void AddKeyOptions(CLI::App& command, KeyOptions& options) {
    constexpr const char* kGroup = "Decryption (databases in SQLCipher's format)";
    const auto in = [&](CLI::Option* option) { option->group(kGroup); };
    in(command.add_option("--key", options.key,
                          "the passphrase (other users may see it in the process list: prefer "
                          "--key-file or the DBSALVAGE_KEY variable)"));
    in(command.add_option("--key-file", options.keyFile,
                          "a file holding the passphrase (one line end at its end is left out); "
                          "x'HEX' in it, as the format's own engine takes it, is a raw key"));
    in(command.add_option("--raw-key", options.rawKey,
                          "the 32-byte key itself, as 64 hex digits, or 96 with the 16-byte "
                          "salt"));
    in(command.add_option("--cipher-salt", options.salt,
                          "the 16-byte salt as 32 hex digits, for a database whose first bytes "
                          "are not its salt (a plaintext header)"));
    in(command
           .add_option("--cipher-compat", options.compat,
                       "the version of the format's parameters, 1 to 4, or auto (default): "
                       "each version's defaults in turn")
           ->check(CLI::IsMember({"1", "2", "3", "4", "auto"})));
    // The upper bound is the largest int32, the type SetParameters casts to. Zero is refused
    // because there it stands for the version's own count.
    in(command.add_option("--kdf-iter", options.kdfIter, "iterations of the key derivation")
           ->check(CLI::Range(1u, 2147483647u)));
    in(command
           .add_option("--cipher-page-size", options.pageSize,
                       "the page size the database was encrypted with: a power of two from 512 "
                       "to 65536")
           ->check(NumberRule(
               [](unsigned long size) {
                   // A power of two has a single bit set, so clearing its lowest bit leaves zero:
                   // 4096 & 4095 is 0, while 1000 & 999 is 992. The lower bound also shuts out 0,
                   // which would pass the bit test.
                   return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
               },
               "a power of two from 512 to 65536")));
    in(command.add_option("--hmac", options.hmac, "the page HMAC: none, sha1, sha256, sha512")
           ->check(CLI::IsMember({"none", "sha1", "sha256", "sha512"})));
    in(command.add_option("--kdf", options.kdf, "the key derivation: sha1, sha256, sha512")
           ->check(CLI::IsMember({"sha1", "sha256", "sha512"})));
    in(command
           .add_option("--plaintext-header", options.plaintextHeader,
                       "bytes of page 1 kept unencrypted, a multiple of 16 up to 96 (give the "
                       "salt with --cipher-salt or --raw-key)")
           ->check(NumberRule([](unsigned long bytes) { return bytes <= 96 && bytes % 16 == 0; },
                              "a multiple of 16 from 0 to 96")));
    in(command.add_flag("--ignore-hmac", options.ignoreHmac,
                        "decrypt pages whose HMAC fails instead of skipping them"));
}

// settings_ is reset as well, since its pointers lead into vectors that are about to be freed.
Key::~Key() {
    Wipe(bytes_.data(), bytes_.size());
    settings_ = dbsalvage_cipher{};
}

// The vectors hand over their buffers, so no second copy of the key arises. The source is marked
// as holding no key, its settings() returns null, and its destructor has nothing left to wipe.
// Point() then derives the pointers from this object's own vectors.
Key::Key(Key&& other) noexcept
    : given_(other.given_),
      bytes_(std::move(other.bytes_)),
      salt_(std::move(other.salt_)),
      settings_(other.settings_) {
    other.given_ = false;
    other.bytes_.clear();
    other.settings_ = dbsalvage_cipher{};
    Point();
}

// Call it after the last change to bytes_ or salt_: an assignment may move a vector's buffer and
// leave the old pointers dangling. An empty vector becomes a null pointer.
void Key::Point() {
    settings_.key = bytes_.empty() ? nullptr : bytes_.data();
    settings_.key_length = static_cast<std::uint32_t>(bytes_.size());
    settings_.salt = salt_.empty() ? nullptr : salt_.data();
}

// The checks and reads run in a closure so that each of its early returns still passes through the
// wiping at the end. `error` must not be null. Call it once per KeyOptions: afterwards a --key or
// --raw-key value is set but empty, which a second call would refuse, and the environment variable
// is gone.
std::optional<Key> ResolveKey(KeyOptions& options, std::string* error) {
    // The closure has this function's access to Key.
    auto resolve = [&options, error]() -> std::optional<Key> {
        const int named =
            (options.key ? 1 : 0) + (options.keyFile ? 1 : 0) + (options.rawKey ? 1 : 0);
        if (named > 1) {
            *error = "give one of --key, --key-file and --raw-key";
            return std::nullopt;
        }
        Key key;
        if (options.key) {
            key.bytes_.assign(options.key->begin(), options.key->end());
            key.given_ = true;
        } else if (options.keyFile) {
            if (!ReadKeyFile(*options.keyFile, key.bytes_, error)) return std::nullopt;
            key.given_ = true;
        } else if (options.rawKey) {
            std::vector<unsigned char> bytes;
            // 64 digits decode to 32 bytes, the key alone; 96 decode to 48, the key and then its
            // 16-byte salt.
            if (!FromHex(*options.rawKey, bytes) || (bytes.size() != 32 && bytes.size() != 48)) {
                Wipe(bytes.data(), bytes.size());
                *error = "--raw-key takes 64 hex digits, or 96 with the salt";
                return std::nullopt;
            }
            key.bytes_.assign(bytes.begin(), bytes.begin() + 32);
            // With 32 bytes this range is empty and the salt stays unset, leaving room for
            // --cipher-salt.
            key.salt_.assign(bytes.begin() + 32, bytes.end());
            Wipe(bytes.data(), bytes.size());
            key.settings_.raw_key = 1;
            key.given_ = true;
        } else if (std::optional<std::string> variable =
                       platform::EnvironmentVariable(kKeyVariable)) {
            // A variable that is set but empty counts as no key, so the databases are read as
            // plain ones. An empty --key or key file, by contrast, is an error below.
            if (!variable->empty()) {
                key.bytes_.assign(variable->begin(), variable->end());
                key.given_ = true;
            }
            Wipe(*variable);
        }
        if (key.given_ && key.bytes_.empty()) {
            *error = "the key is empty";
            return std::nullopt;
        }
        if (options.salt && !TakeSalt(*options.salt, key.salt_, error)) return std::nullopt;
        // Without this check the parameters would be dropped unnoticed, because settings() returns
        // null when no key was given.
        if (!key.given_ && CipherParametersGiven(options)) {
            *error = "cipher parameters need a key: give --key, --key-file or --raw-key";
            return std::nullopt;
        }
        // Sets the parameter fields only and leaves raw_key as the branch above set it. Point()
        // comes last, once both vectors are final.
        SetParameters(options, key.settings_);
        key.Point();
        return key;
    };
    std::optional<Key> key = resolve();
    // Runs after resolve(), which may still need the variable, and also when the key came from an
    // option or the call failed.
    ForgetKeyVariable();
    if (options.key) Wipe(*options.key);
    if (options.rawKey) Wipe(*options.rawKey);
    return key;
}

std::vector<std::string> ShownArguments(int argc, char** argv) {
    constexpr const char* kHidden = "(not shown)";
    std::vector<std::string> shown(argv, argv + argc);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        for (const std::string name : {"--key", "--raw-key"}) {
            // The value is stepped over, so it is not itself looked at as an option. A --key at
            // the very end has no value and stays as it is.
            if (shown[i] == name && i + 1 < shown.size()) {
                shown[++i] = kHidden;
                break;
            }
            // The comparison includes the "=", so "--key=abc" becomes "--key=(not shown)" while
            // "--key-file=k.txt" stays readable.
            if (shown[i].compare(0, name.size() + 1, name + "=") == 0) {
                shown[i] = name + "=" + kHidden;
                break;
            }
        }
    }
    return shown;
}

// Works in the argv memory itself, which is what the process list reads, so whatever needs the
// values from argv must have run before.
void ScrubKeyArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* name : {"--key", "--raw-key"}) {
            const std::size_t length = std::strlen(name);
            if (std::strcmp(argv[i], name) == 0 && i + 1 < argc) {
                Wipe(argv[i + 1], std::strlen(argv[i + 1]));
            } else if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
                // Keeps the option's name and the "=": --key has 5 characters, so in "--key=abc"
                // the value starts at index 6.
                Wipe(argv[i] + length + 1, std::strlen(argv[i] + length + 1));
            }
        }
    }
}

void ReportCipher(const std::string& path, ::dbsalvage* db, const dbsalvage_cipher* settings,
                  bool quiet, Console& console) {
    const dbsalvage_cipher_info* info = dbsalvage_get_cipher_info(db);
    // Without a key there is nothing to say about decryption, and without cipher facts nothing to
    // say it from.
    if (settings == nullptr || info == nullptr) return;
    if (info->encrypted == 0) {
        console.Message(path + ": not encrypted: read as a plain database, the key unused");
        return;
    }
    // `quiet` silences only this line. An unused key and failed HMAC checks are still reported, as
    // they bear on what the results mean.
    if (info->detected != 0 && !quiet) {
        console.Message(
            fmt::format("{}: decrypted with the defaults of version {}", path, info->compat));
    }
    const char* outcome = info->ignore_hmac != 0 ? "decrypted all the same" : "skipped";
    // Writes one line per kind of failure, such as "a.db: 3 pages fail their HMAC check, skipped:
    // 3, 7-8", and nothing for a count of zero.
    auto failed = [&](std::uint32_t count, const std::int64_t* numbers, const char* one,
                      const char* many) {
        if (count == 0) return;
        console.Message(
            fmt::format("{}: {} {} {} HMAC check, {}: {}", path, count, count == 1 ? one : many,
                        count == 1 ? "fails its" : "fail their", outcome, Ranges(numbers, count)));
    };
    failed(info->hmac_failed_page_count, info->hmac_failed_pages, "page", "pages");
    failed(info->hmac_failed_frame_count, info->hmac_failed_frames, "frame of the log",
           "frames of the log");
    failed(info->hmac_failed_record_count, info->hmac_failed_records, "record of the journal",
           "records of the journal");
}

std::string CipherInfoText(const dbsalvage_cipher_info& info) {
    if (info.encrypted == 0) return "";
    std::string text = "encryption       " + Parameters(info) + "\n";
    const char* outcome = info.ignore_hmac != 0 ? "decrypted all the same" : "skipped";
    auto failed = [&](const char* what, std::uint32_t count, const std::int64_t* numbers) {
        text += fmt::format("  HMAC failures  {} {}", count, what);
        text += count != 0 ? fmt::format(", {}: {}\n", outcome, Ranges(numbers, count)) : "\n";
    };
    // The pages line is written even for a count of 0, to show that none failed; log frames and
    // journal records get a line only when some failed.
    failed("pages", info.hmac_failed_page_count, info.hmac_failed_pages);
    if (info.hmac_failed_frame_count != 0) {
        failed("frames of the log", info.hmac_failed_frame_count, info.hmac_failed_frames);
    }
    if (info.hmac_failed_record_count != 0) {
        failed("records of the journal", info.hmac_failed_record_count, info.hmac_failed_records);
    }
    return text;
}

}  // namespace cli
