// Pages of an encrypted database in SQLCipher's format, decrypted with the system's own
// cryptographic library (platform/Crypto.h).
//
// Every page of the file is encrypted on its own. An encrypted page, P bytes of which the last
// R are reserved (its header at offset 20 of page 1 states R too, as for any database):
//   0      S      page 1 only: the 16-byte salt (S = 16), or the plaintext header the format
//                 can keep unencrypted (S = its size); S = 0 on every other page
//   S      P-R-S  AES-256-CBC ciphertext of the page's bytes S..P-R, without padding
//   P-R    16     the IV of this page
//   P-R+16 H      HMAC over bytes S..P-R+16 (ciphertext and IV) followed by the page number,
//                 4 bytes little-endian; H = 20 (SHA-1), 32 (SHA-256), 64 (SHA-512), none
//   ...           the rest of R: filler, as R is 16 + H rounded up to the AES block of 16
// The keys, 32 bytes each:
//   encryption key  PBKDF2-HMAC-<kdf>(passphrase, salt, kdf_iter), or a raw key as given
//   HMAC key        PBKDF2-HMAC-<kdf>(encryption key, salt with every byte XOR 0x3a, 2)
// The salt is the file's first 16 bytes, or given with the key when a plaintext header stands
// there. The format's versions differ only in their defaults (DefaultsOf).
//
// Key bytes live in SecretBytes, which wipes them when it lets them go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class CipherDigest { None, Sha1, Sha256, Sha512 };

// Size in bytes of the digest's output; 0 for None.
std::uint32_t DigestSize(CipherDigest digest);

constexpr std::size_t kCipherKeySize = 32;
constexpr std::size_t kCipherSaltSize = 16;
constexpr std::size_t kCipherIvSize = 16;

struct CipherParameters {
    int compat = 0;  // the version whose defaults these began from, 1 to 4
    std::uint32_t kdfIterations = 0;
    std::uint32_t pageSize = 0;
    CipherDigest hmac = CipherDigest::None;
    CipherDigest kdf = CipherDigest::Sha1;
    std::uint32_t plaintextHeader = 0;  // bytes of page 1 kept unencrypted

    // Reserved bytes at the end of every page: the IV and the HMAC, rounded up to 16.
    std::uint32_t Reserve() const;
    // Why these parameters cannot describe a file, or nothing when they can.
    std::optional<std::string> Problem() const;
};

// The defaults of version `compat` (1 to 4):
//   1  PBKDF2-HMAC-SHA1,     4000 iterations, pages of 1024, no HMAC
//   2  PBKDF2-HMAC-SHA1,     4000 iterations, pages of 1024, HMAC-SHA1
//   3  PBKDF2-HMAC-SHA1,    64000 iterations, pages of 1024, HMAC-SHA1
//   4  PBKDF2-HMAC-SHA512, 256000 iterations, pages of 4096, HMAC-SHA512
CipherParameters DefaultsOf(int compat);

// Bytes that are wiped when the object lets them go. Moves leave the source empty.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(const void* data, std::size_t size);
    ~SecretBytes() { Wipe(); }
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_.clear();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void Wipe();

private:
    std::vector<unsigned char> bytes_;
};

struct CipherKeys {
    SecretBytes encryption;
    SecretBytes hmac;
};

// What the key is: a passphrase to derive the key from, or the key itself.
struct CipherSecret {
    SecretBytes bytes;
    bool raw = false;  // bytes are the 32-byte encryption key
};

// The keys of `secret` for a file with `salt` (kCipherSaltSize bytes). Nothing when the
// cryptographic library fails.
std::optional<CipherKeys> DeriveKeys(const CipherParameters& parameters, const CipherSecret& secret,
                                     const unsigned char* salt);

// Decrypts the pages of one file with one set of keys. Not for use from several threads.
class PageCipher {
public:
    enum class Outcome {
        Decrypted,   // the HMAC verified (or the parameters have none)
        HmacFailed,  // the HMAC did not verify
        Empty        // every byte of the page image is zero: a page never written
    };

    // Nothing when the cryptographic library cannot set up the cipher or the HMAC.
    static std::unique_ptr<PageCipher> Make(const CipherParameters& parameters, CipherKeys keys);
    ~PageCipher();
    PageCipher(const PageCipher&) = delete;
    PageCipher& operator=(const PageCipher&) = delete;

    const CipherParameters& parameters() const { return parameters_; }

    // Decrypts `in`, the pageSize bytes of page `pageNo`'s encrypted image, into `out` (pageSize
    // bytes) as a plain database holds the page: page 1 begins with "SQLite format 3\0" (after
    // it, or after the plaintext header, its decrypted bytes); the reserved bytes are copied as
    // they stand. A page whose HMAC fails is decrypted only when `decryptFailed` is set; else
    // `out` is all zeros, as it is for an empty page.
    Outcome Decrypt(std::int64_t pageNo, const unsigned char* in, unsigned char* out,
                    bool decryptFailed) const;

private:
    PageCipher(const CipherParameters& parameters, CipherKeys keys);
    bool HmacHolds(std::int64_t pageNo, const unsigned char* in) const;

    struct Contexts;
    CipherParameters parameters_;
    CipherKeys keys_;
    std::unique_ptr<Contexts> contexts_;
};

// Whether the decrypted page 1 `page` (pageSize bytes) begins as a database with these
// parameters does: the page size and the reserved bytes its header states are theirs, the
// payload fractions are 64, 32 and 32 and its b-tree page is a table's. What tells a right key
// from a wrong one where there is no HMAC.
bool PlausibleFirstPage(const unsigned char* page, const CipherParameters& parameters);

// What the caller asks for: the secret, the version (0: each version's defaults in turn) and the
// parameters set one by one over the version's defaults.
struct CipherRequest {
    CipherSecret secret;
    std::optional<std::vector<unsigned char>> salt;  // kCipherSaltSize bytes; else the file's
    int compat = 0;
    std::optional<std::uint32_t> kdfIterations;
    std::optional<std::uint32_t> pageSize;
    std::optional<CipherDigest> hmac;
    std::optional<CipherDigest> kdf;
    std::optional<std::uint32_t> plaintextHeader;
    bool ignoreHmac = false;
};

// A passphrase written x'HEX', with 64 hex digits (or 96: the key and then the salt), is the raw
// key itself, as the format's own engine takes such a key: the request is made a raw one.
void TakeRawKeyForm(CipherRequest& request);

// The outcome of trying a request on the first page of a file.
struct CipherOpening {
    enum class Result {
        Opened,        // `cipher` decrypts the file
        WrongKey,      // no parameters tried verify page 1: a wrong key or wrong parameters
        Page1Damaged,  // page 1 decrypts to a database header but fails its HMAC
        BadRequest,    // the parameters cannot describe a file (`error` says why)
        Failed         // the cryptographic library failed
    };
    Result result = Result::Failed;
    std::unique_ptr<PageCipher> cipher;
    bool page1HmacFailed = false;  // opened with the HMAC ignored
    bool detected = false;         // the version was found by trying each one's defaults
    std::string error;
};

// Tries `request` on the file at `path` (read only): with its version, or with each version's
// defaults in turn (cheapest derivation first), keeping the first whose keys verify page 1.
CipherOpening OpenCipher(const CipherRequest& request, const std::string& path);

// Whether the file at `path`, which has no SQLite header, looks like an encrypted database: it
// holds whole pages of 512 bytes or more, and its first 512 bytes are as varied as random bytes
// are (a plain file of any kind rarely is; an encrypted page always is).
bool LooksEncrypted(const std::string& path);
