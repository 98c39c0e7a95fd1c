// The cryptographic primitives the library and the command use, from the system's own library:
// OpenSSL's libcrypto on Linux (CryptoOpenSsl.cpp), CNG (bcrypt) on Windows
// (CryptoWindows.cpp). Both give the same bytes for the same input; the known-answer tests of
// each primitive run against whichever one is built.
//
// Every operation answers false (or null) when the system's library cannot do it; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace platform {

enum class HashKind { Sha1, Sha256, Sha512 };

constexpr std::size_t kMaxDigestSize = 64;
constexpr std::size_t kAesKeySize = 32;
constexpr std::size_t kAesBlockSize = 16;

// 20, 32 or 64.
constexpr std::size_t DigestSize(HashKind kind) {
    return kind == HashKind::Sha1 ? 20 : kind == HashKind::Sha256 ? 32 : 64;
}

// A run of bytes handed to a digest or an HMAC.
struct Bytes {
    const void* data;
    std::size_t size;
};

// A digest computed over bytes given in pieces.
class Digest {
public:
    // Null when the system's library cannot set it up.
    static std::unique_ptr<Digest> Make(HashKind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    bool Update(const void* data, std::size_t size);
    // Writes DigestSize(kind) bytes to `out`; the digest is not used after.
    bool Finish(unsigned char* out);

    struct State;

private:
    explicit Digest(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The digest of `size` bytes at `data`, into `out` (DigestSize(kind) bytes).
bool HashBytes(HashKind kind, const void* data, std::size_t size, unsigned char* out);

// HMAC under one key, computed over many messages (each given as one or more pieces).
class Hmac {
public:
    static std::unique_ptr<Hmac> Make(HashKind kind, const unsigned char* key, std::size_t keySize);
    ~Hmac();
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    // The HMAC of the pieces one after the other, into `out` (DigestSize(kind) bytes).
    bool Compute(std::initializer_list<Bytes> message, unsigned char* out);

    struct State;

private:
    explicit Hmac(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// PBKDF2 with HMAC-`kind` (RFC 8018): `outSize` bytes into `out`. An empty password may be null.
bool Pbkdf2Hmac(HashKind kind, const unsigned char* password, std::size_t passwordSize,
                const unsigned char* salt, std::size_t saltSize, std::uint32_t iterations,
                unsigned char* out, std::size_t outSize);

// AES-256 in CBC mode under one key, on whole blocks, without padding.
class Aes256Cbc {
public:
    // `key` is kAesKeySize bytes.
    static std::unique_ptr<Aes256Cbc> Make(const unsigned char* key);
    ~Aes256Cbc();
    Aes256Cbc(const Aes256Cbc&) = delete;
    Aes256Cbc& operator=(const Aes256Cbc&) = delete;

    // `size` bytes (a multiple of kAesBlockSize) from `in` to `out`, which may not overlap;
    // `iv` is kAesBlockSize bytes and is not changed.
    bool Decrypt(const unsigned char* iv, const unsigned char* in, std::size_t size,
                 unsigned char* out);
    bool Encrypt(const unsigned char* iv, const unsigned char* in, std::size_t size,
                 unsigned char* out);

    struct State;

private:
    explicit Aes256Cbc(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Overwrites `size` bytes with zeros in a way the compiler does not remove.
void WipeBytes(void* data, std::size_t size);

// Whether the two runs of `size` bytes are equal, in a time that does not depend on where they
// differ.
bool SameBytesConstantTime(const void* a, const void* b, std::size_t size);

}  // namespace platform
