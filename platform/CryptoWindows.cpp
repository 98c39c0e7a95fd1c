// The cryptographic primitives through Windows' CNG (bcrypt.dll).
//
// The algorithm providers are opened once per process and kept until it ends (CNG allows many
// hash and key objects of one provider at once, from any thread); every hash, HMAC and key
// object is the caller's own.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <climits>
#include <cstring>
#include <vector>

#include "platform/Crypto.h"

namespace platform {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// The providers of one process: plain digests, HMACs (the same digests with the HMAC flag) and
// AES in CBC mode. A handle that could not be opened stays null.
struct Providers {
    BCRYPT_ALG_HANDLE hash[3] = {};
    BCRYPT_ALG_HANDLE hmac[3] = {};
    BCRYPT_ALG_HANDLE aes = nullptr;

    Providers() {
        const wchar_t* const names[3] = {BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM,
                                         BCRYPT_SHA512_ALGORITHM};
        for (int i = 0; i < 3; ++i) {
            if (!Succeeded(BCryptOpenAlgorithmProvider(&hash[i], names[i], nullptr, 0))) {
                hash[i] = nullptr;
            }
            if (!Succeeded(BCryptOpenAlgorithmProvider(&hmac[i], names[i], nullptr,
                                                       BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
                hmac[i] = nullptr;
            }
        }
        if (!Succeeded(BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
            aes = nullptr;
        } else {
            wchar_t mode[] = BCRYPT_CHAIN_MODE_CBC;
            if (!Succeeded(BCryptSetProperty(aes, BCRYPT_CHAINING_MODE,
                                             reinterpret_cast<PUCHAR>(mode), sizeof mode, 0))) {
                BCryptCloseAlgorithmProvider(aes, 0);
                aes = nullptr;
            }
        }
    }
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;
};

// Opened once and never closed: the process's end frees them, and closing them from a static
// destructor could run after bcrypt.dll has begun to unload.
const Providers& Opened() {
    static const Providers* const providers = new Providers;
    return *providers;
}

int IndexOf(HashKind kind) {
    switch (kind) {
        case HashKind::Sha1:
            return 0;
        case HashKind::Sha256:
            return 1;
        case HashKind::Sha512:
            return 2;
    }
    return 0;
}

// CNG takes sizes as ULONG; the library never hands it more than fits.
bool FitsUlong(std::size_t size) { return size <= ULONG_MAX; }

PUCHAR Mutable(const void* data) {
    // CNG declares its input buffers non-const but only reads them.
    return static_cast<PUCHAR>(const_cast<void*>(data));
}

// A hash object of CNG (plain or keyed), destroyed with its owner.
class HashObject {
public:
    // A keyed (HMAC) object when `key` is given, else a plain digest.
    HashObject(BCRYPT_ALG_HANDLE provider, const unsigned char* key, std::size_t keySize) {
        if (provider == nullptr || !FitsUlong(keySize)) return;
        if (!Succeeded(BCryptCreateHash(provider, &handle_, nullptr, 0,
                                        key != nullptr ? Mutable(key) : nullptr,
                                        static_cast<ULONG>(keySize), 0))) {
            handle_ = nullptr;
        }
    }
    ~HashObject() {
        if (handle_ != nullptr) BCryptDestroyHash(handle_);
    }
    HashObject(const HashObject&) = delete;
    HashObject& operator=(const HashObject&) = delete;

    bool Valid() const { return handle_ != nullptr; }
    bool Update(const void* data, std::size_t size) {
        return handle_ != nullptr && FitsUlong(size) &&
               Succeeded(BCryptHashData(handle_, Mutable(data), static_cast<ULONG>(size), 0));
    }
    bool Finish(unsigned char* out, std::size_t size) {
        return handle_ != nullptr &&
               Succeeded(BCryptFinishHash(handle_, out, static_cast<ULONG>(size), 0));
    }

private:
    BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

// --- digests ------------------------------------------------------------------------------------
struct Digest::State {
    HashKind kind;
    HashObject hash;
    explicit State(HashKind k) : kind(k), hash(Opened().hash[IndexOf(k)], nullptr, 0) {}
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::~Digest() = default;

std::unique_ptr<Digest> Digest::Make(HashKind kind) {
    auto state = std::make_unique<State>(kind);
    if (!state->hash.Valid()) return nullptr;
    return std::unique_ptr<Digest>(new Digest(std::move(state)));
}

bool Digest::Update(const void* data, std::size_t size) { return state_->hash.Update(data, size); }

bool Digest::Finish(unsigned char* out) {
    return state_->hash.Finish(out, DigestSize(state_->kind));
}

bool HashBytes(HashKind kind, const void* data, std::size_t size, unsigned char* out) {
    HashObject hash(Opened().hash[IndexOf(kind)], nullptr, 0);
    return hash.Update(data, size) && hash.Finish(out, DigestSize(kind));
}

// --- HMAC ---------------------------------------------------------------------------------------
// The key is kept so that each message gets a keyed hash object of its own.
struct Hmac::State {
    HashKind kind;
    std::vector<unsigned char> key;
    ~State() { WipeBytes(key.data(), key.size()); }
};

Hmac::Hmac(std::unique_ptr<State> state) : state_(std::move(state)) {}
Hmac::~Hmac() = default;

std::unique_ptr<Hmac> Hmac::Make(HashKind kind, const unsigned char* key, std::size_t keySize) {
    if (Opened().hmac[IndexOf(kind)] == nullptr || !FitsUlong(keySize)) return nullptr;
    auto state = std::make_unique<State>();
    state->kind = kind;
    if (keySize != 0) state->key.assign(key, key + keySize);
    return std::unique_ptr<Hmac>(new Hmac(std::move(state)));
}

bool Hmac::Compute(std::initializer_list<Bytes> message, unsigned char* out) {
    HashObject hash(Opened().hmac[IndexOf(state_->kind)], state_->key.data(), state_->key.size());
    if (!hash.Valid()) return false;
    for (const Bytes& piece : message) {
        if (!hash.Update(piece.data, piece.size)) return false;
    }
    return hash.Finish(out, DigestSize(state_->kind));
}

// --- PBKDF2 -------------------------------------------------------------------------------------
bool Pbkdf2Hmac(HashKind kind, const unsigned char* password, std::size_t passwordSize,
                const unsigned char* salt, std::size_t saltSize, std::uint32_t iterations,
                unsigned char* out, std::size_t outSize) {
    BCRYPT_ALG_HANDLE provider = Opened().hmac[IndexOf(kind)];
    if (provider == nullptr || iterations < 1 || !FitsUlong(passwordSize) || !FitsUlong(saltSize) ||
        !FitsUlong(outSize)) {
        return false;
    }
    static unsigned char empty = 0;
    return Succeeded(BCryptDeriveKeyPBKDF2(
        provider, password != nullptr ? Mutable(password) : &empty,
        static_cast<ULONG>(passwordSize), salt != nullptr ? Mutable(salt) : &empty,
        static_cast<ULONG>(saltSize), iterations, out, static_cast<ULONG>(outSize), 0));
}

// --- AES-256-CBC --------------------------------------------------------------------------------
// Each call works on a key object of its own, made from the kept key: a key object carries the
// chaining state of its last call, and some implementations (wine's among them) keep it when the
// next call names the same IV, so a reused object would start the first block from the wrong one.
struct Aes256Cbc::State {
    unsigned char key[kAesKeySize];
    ~State() { WipeBytes(key, sizeof key); }
};

Aes256Cbc::Aes256Cbc(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aes256Cbc::~Aes256Cbc() = default;

std::unique_ptr<Aes256Cbc> Aes256Cbc::Make(const unsigned char* key) {
    if (Opened().aes == nullptr) return nullptr;
    auto state = std::make_unique<State>();
    std::memcpy(state->key, key, kAesKeySize);
    return std::unique_ptr<Aes256Cbc>(new Aes256Cbc(std::move(state)));
}

namespace {

// CNG also updates the IV it is given to the last ciphertext block: each call works on a copy.
bool RunCbc(const unsigned char* secret, bool encrypt, const unsigned char* iv,
            const unsigned char* in, std::size_t size, unsigned char* out) {
    if (size % kAesBlockSize != 0 || !FitsUlong(size)) return false;
    if (size == 0) return true;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!Succeeded(BCryptGenerateSymmetricKey(Opened().aes, &key, nullptr, 0, Mutable(secret),
                                              static_cast<ULONG>(kAesKeySize), 0))) {
        return false;
    }
    unsigned char chain[kAesBlockSize];
    std::memcpy(chain, iv, sizeof chain);
    ULONG done = 0;
    const ULONG length = static_cast<ULONG>(size);
    const NTSTATUS status = encrypt ? BCryptEncrypt(key, Mutable(in), length, nullptr, chain,
                                                    sizeof chain, out, length, &done, 0)
                                    : BCryptDecrypt(key, Mutable(in), length, nullptr, chain,
                                                    sizeof chain, out, length, &done, 0);
    BCryptDestroyKey(key);
    return Succeeded(status) && done == length;
}

}  // namespace

bool Aes256Cbc::Decrypt(const unsigned char* iv, const unsigned char* in, std::size_t size,
                        unsigned char* out) {
    return RunCbc(state_->key, false, iv, in, size, out);
}

bool Aes256Cbc::Encrypt(const unsigned char* iv, const unsigned char* in, std::size_t size,
                        unsigned char* out) {
    return RunCbc(state_->key, true, iv, in, size, out);
}

// --- memory -------------------------------------------------------------------------------------
void WipeBytes(void* data, std::size_t size) {
    if (size != 0) SecureZeroMemory(data, size);
}

bool SameBytesConstantTime(const void* a, const void* b, std::size_t size) {
    const auto* x = static_cast<const volatile unsigned char*>(a);
    const auto* y = static_cast<const volatile unsigned char*>(b);
    unsigned char difference = 0;
    for (std::size_t i = 0; i < size; ++i)
        difference = static_cast<unsigned char>(difference | (x[i] ^ y[i]));
    return difference == 0;
}

}  // namespace platform
