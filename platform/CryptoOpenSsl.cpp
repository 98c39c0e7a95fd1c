// The cryptographic primitives through OpenSSL's libcrypto (Linux).
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <cstring>

#include "platform/Crypto.h"

namespace platform {
namespace {

// The returned objects are libcrypto's own constants and are not freed here. Null is reached just
// for a value outside the enumeration.
const EVP_MD* MessageDigestOf(HashKind kind) {
    switch (kind) {
        case HashKind::Sha1:
            return EVP_sha1();
        case HashKind::Sha256:
            return EVP_sha256();
        case HashKind::Sha512:
            return EVP_sha512();
    }
    return nullptr;
}

// EVP_MAC picks its digest by name, not by an EVP_MD pointer, so the HMAC needs this second
// mapping.
const char* NameOf(HashKind kind) {
    switch (kind) {
        case HashKind::Sha1:
            return "SHA1";
        case HashKind::Sha256:
            return "SHA256";
        case HashKind::Sha512:
            return "SHA512";
    }
    return "";
}

}  // namespace

// --- digests ------------------------------------------------------------------------------------
struct Digest::State {
    EVP_MD_CTX* context = nullptr;
    // Freeing null does nothing, so this also serves a state whose context could not be allocated.
    ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::~Digest() = default;

std::unique_ptr<Digest> Digest::Make(HashKind kind) {
    auto state = std::make_unique<State>();
    state->context = EVP_MD_CTX_new();
    if (state->context == nullptr ||
        EVP_DigestInit_ex(state->context, MessageDigestOf(kind), nullptr) != 1) {
        return nullptr;
    }
    // The constructor is private, which rules out make_unique here.
    return std::unique_ptr<Digest>(new Digest(std::move(state)));
}

bool Digest::Update(const void* data, std::size_t size) {
    return EVP_DigestUpdate(state_->context, data, size) == 1;
}

// Finalising ends the computation: the context would have to be initialised again before it took
// more data.
bool Digest::Finish(unsigned char* out) {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(state_->context, out, &length) == 1;
}

bool HashBytes(HashKind kind, const void* data, std::size_t size, unsigned char* out) {
    unsigned int length = 0;
    return EVP_Digest(data, size, out, &length, MessageDigestOf(kind), nullptr) == 1;
}

// --- HMAC ---------------------------------------------------------------------------------------
struct Hmac::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* context = nullptr;
    // The digest length, used both as the room in the output and as the length a finished HMAC
    // must have.
    std::size_t size = 0;
    ~State() {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
    }
};

Hmac::Hmac(std::unique_ptr<State> state) : state_(std::move(state)) {}
Hmac::~Hmac() = default;

std::unique_ptr<Hmac> Hmac::Make(HashKind kind, const unsigned char* key, std::size_t keySize) {
    auto state = std::make_unique<State>();
    state->size = DigestSize(kind);
    // The fetch gives a counted reference that State releases. If it fails, the context stays null
    // too and one check covers both.
    state->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    state->context = state->mac != nullptr ? EVP_MAC_CTX_new(state->mac) : nullptr;
    if (state->context == nullptr) return nullptr;
    // The parameter constructor takes a non-const char pointer, so the name is copied into a local
    // array. Sixteen bytes hold the longest name, six characters, and its zero. The length 0 given
    // below makes libcrypto measure the text itself.
    char digest[16];
    std::strncpy(digest, NameOf(kind), sizeof digest - 1);
    digest[sizeof digest - 1] = '\0';
    const OSSL_PARAM settings[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end()};
    // A zero-length key still needs a pointer.
    static const unsigned char kNoKey = 0;
    // The key is set once here; Compute restarts from it, so State keeps no copy of the key.
    if (EVP_MAC_init(state->context, key != nullptr ? key : &kNoKey, keySize, settings) != 1) {
        return nullptr;
    }
    return std::unique_ptr<Hmac>(new Hmac(std::move(state)));
}

// The pieces are hashed as one run: "ab" then "c" gives the same result as "abc". Calls share one
// context, so they must not overlap on one object; a failed call does not spoil the next, which
// starts by initialising again.
bool Hmac::Compute(std::initializer_list<Bytes> message, unsigned char* out) {
    EVP_MAC_CTX* context = state_->context;
    // Initialising again with no key restarts the HMAC under the key already set.
    if (EVP_MAC_init(context, nullptr, 0, nullptr) != 1) return false;
    for (const Bytes& piece : message) {
        if (EVP_MAC_update(context, static_cast<const unsigned char*>(piece.data), piece.size) !=
            1) {
            return false;
        }
    }
    std::size_t length = 0;
    return EVP_MAC_final(context, out, &length, state_->size) == 1 && length == state_->size;
}

// --- PBKDF2 -------------------------------------------------------------------------------------
bool Pbkdf2Hmac(HashKind kind, const unsigned char* password, std::size_t passwordSize,
                const unsigned char* salt, std::size_t saltSize, std::uint32_t iterations,
                unsigned char* out, std::size_t outSize) {
    // PKCS5_PBKDF2_HMAC takes its sizes and iteration count as int. Larger values are refused
    // before the casts below could change them, and so is an iteration count of 0.
    if (passwordSize > INT_MAX || saltSize > INT_MAX || outSize > INT_MAX || iterations < 1 ||
        iterations > INT_MAX) {
        return false;
    }
    // An empty password has no bytes to point at; libcrypto takes "" as empty.
    const char* text = password != nullptr ? reinterpret_cast<const char*>(password) : "";
    return PKCS5_PBKDF2_HMAC(text, static_cast<int>(passwordSize), salt, static_cast<int>(saltSize),
                             static_cast<int>(iterations), MessageDigestOf(kind),
                             static_cast<int>(outSize), out) == 1;
}

// --- AES-256-CBC --------------------------------------------------------------------------------
struct Aes256Cbc::State {
    // Each direction has a context with its own key setup, so calls to Decrypt and Encrypt can
    // alternate without setting the key again.
    EVP_CIPHER_CTX* decrypt = nullptr;
    EVP_CIPHER_CTX* encrypt = nullptr;
    ~State() {
        EVP_CIPHER_CTX_free(decrypt);
        EVP_CIPHER_CTX_free(encrypt);
    }
};

Aes256Cbc::Aes256Cbc(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aes256Cbc::~Aes256Cbc() = default;

std::unique_ptr<Aes256Cbc> Aes256Cbc::Make(const unsigned char* key) {
    auto state = std::make_unique<State>();
    state->decrypt = EVP_CIPHER_CTX_new();
    state->encrypt = EVP_CIPHER_CTX_new();
    // The IV is left null because each call brings its own. Padding is turned off after the cipher
    // is set: with it on, encrypting 16 bytes would give 32, and decrypting would treat the end of
    // the last block as padding and check it.
    if (state->decrypt == nullptr || state->encrypt == nullptr ||
        EVP_DecryptInit_ex(state->decrypt, EVP_aes_256_cbc(), nullptr, key, nullptr) != 1 ||
        EVP_EncryptInit_ex(state->encrypt, EVP_aes_256_cbc(), nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(state->decrypt, 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(state->encrypt, 0) != 1) {
        return nullptr;
    }
    return std::unique_ptr<Aes256Cbc>(new Aes256Cbc(std::move(state)));
}

namespace {

// One pass of a context already set up with the key: the IV, the blocks, the (empty) final.
bool RunCbc(EVP_CIPHER_CTX* context, bool encrypt, const unsigned char* iv, const unsigned char* in,
            std::size_t size, unsigned char* out) {
    // With no padding a partial block cannot be processed: 4096 bytes are 256 blocks, while 100
    // leave a remainder of 4 and are refused. The upper bound protects the cast to int below.
    if (size % kAesBlockSize != 0 || size > INT_MAX) return false;
    int written = 0;
    int last = 0;
    const int length = static_cast<int>(size);
    if (encrypt) {
        // Null cipher and key keep those set in Make, while the new IV restarts the chain, so one
        // call's result does not depend on the call before it.
        return EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, iv) == 1 &&
               EVP_EncryptUpdate(context, out, &written, in, length) == 1 &&
               EVP_EncryptFinal_ex(context, out + written, &last) == 1 && written + last == length;
    }
    // Without padding the final step has no bytes to add; comparing the total with the input
    // length confirms that every block came out.
    return EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, iv) == 1 &&
           EVP_DecryptUpdate(context, out, &written, in, length) == 1 &&
           EVP_DecryptFinal_ex(context, out + written, &last) == 1 && written + last == length;
}

}  // namespace

bool Aes256Cbc::Decrypt(const unsigned char* iv, const unsigned char* in, std::size_t size,
                        unsigned char* out) {
    return RunCbc(state_->decrypt, false, iv, in, size, out);
}

bool Aes256Cbc::Encrypt(const unsigned char* iv, const unsigned char* in, std::size_t size,
                        unsigned char* out) {
    return RunCbc(state_->encrypt, true, iv, in, size, out);
}

// --- memory -------------------------------------------------------------------------------------
void WipeBytes(void* data, std::size_t size) {
    // A size of 0 returns before the pointer is used, so an empty buffer may be null.
    if (size != 0) OPENSSL_cleanse(data, size);
}

bool SameBytesConstantTime(const void* a, const void* b, std::size_t size) {
    // CRYPTO_memcmp tells equal from different but gives no order, so its result is compared with
    // 0 and nothing else.
    return CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace platform
