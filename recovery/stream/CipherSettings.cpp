/*
 * Translates between the library's plain C cipher structs and the C++ types used inside. Incoming
 * settings are range-checked first and then copied into a request, and the first check that fails
 * ends the work with its reason. Outgoing, the parameters in use, the request and the lists of
 * HMAC failures are flattened into one info struct. Both directions share a single digest table,
 * so a digest added there is known to both.
 */
#include "recovery/stream/CipherSettings.h"

#include <utility>
#include <vector>

namespace {

// Each digest with its DBSALVAGE_DIGEST_* code.
constexpr std::pair<CipherDigest, std::int32_t> kDigestCodes[] = {
    {CipherDigest::None, DBSALVAGE_DIGEST_NONE},
    {CipherDigest::Sha1, DBSALVAGE_DIGEST_SHA1},
    {CipherDigest::Sha256, DBSALVAGE_DIGEST_SHA256},
    {CipherDigest::Sha512, DBSALVAGE_DIGEST_SHA512},
};

// The DBSALVAGE_DIGEST_* of a digest, and back; nothing for a code that names none.
std::int32_t DigestCode(CipherDigest digest) {
    for (const auto& [known, code] : kDigestCodes) {
        if (known == digest) return code;
    }
    // A digest without a row in the table is reported as the default code, so the caller still
    // gets a defined value.
    return DBSALVAGE_DIGEST_DEFAULT;
}

std::optional<CipherDigest> DigestOfCode(std::int32_t code) {
    for (const auto& [digest, known] : kDigestCodes) {
        if (known == code) return digest;
    }
    return std::nullopt;
}

}  // namespace

// The request a caller's cipher settings make; nothing, with the reason in `problem`, when they
// are out of range. The key's bytes are copied into memory that is wiped when let go.
std::optional<CipherRequest> RequestOf(const dbsalvage_cipher& cipher, std::string* problem) {
    // A null key with length 0 passes and gives an empty secret. `problem` is written without a
    // null check, so it must point to a string.
    if (cipher.key == nullptr && cipher.key_length != 0) {
        *problem = "a key length without a key";
        return std::nullopt;
    }
    if (cipher.raw_key != 0 && cipher.key_length != kCipherKeySize) {
        *problem = "a raw key is 32 bytes";
        return std::nullopt;
    }
    if (cipher.compat < 0 || cipher.compat > 4) {
        *problem = "the cipher version must be 1, 2, 3, 4 or 0 (automatic)";
        return std::nullopt;
    }
    if (cipher.kdf_iter < 0 || cipher.page_size < 0 || cipher.plaintext_header < 0) {
        *problem = "a negative cipher setting";
        return std::nullopt;
    }
    CipherRequest request;
    request.secret.bytes = SecretBytes(cipher.key, cipher.key_length);
    request.secret.raw = cipher.raw_key != 0;
    // The struct's salt is read without a length: a non-null pointer must have kCipherSaltSize
    // readable bytes.
    if (cipher.salt != nullptr) {
        request.salt = std::vector<unsigned char>(cipher.salt, cipher.salt + kCipherSaltSize);
    }
    request.compat = cipher.compat;
    // Zero means not given and leaves the request's initial value in place. Negatives were refused
    // above, so the casts to unsigned keep the value.
    if (cipher.kdf_iter != 0) request.kdfIterations = static_cast<std::uint32_t>(cipher.kdf_iter);
    if (cipher.page_size != 0) request.pageSize = static_cast<std::uint32_t>(cipher.page_size);
    if (cipher.plaintext_header != 0) {
        request.plaintextHeader = static_cast<std::uint32_t>(cipher.plaintext_header);
    }
    // The default code has no row in the digest table, so it must be skipped here or it would be
    // refused as unknown.
    if (cipher.hmac != DBSALVAGE_DIGEST_DEFAULT) {
        request.hmac = DigestOfCode(cipher.hmac);
        if (!request.hmac) {
            *problem = "an unknown HMAC digest";
            return std::nullopt;
        }
    }
    if (cipher.kdf != DBSALVAGE_DIGEST_DEFAULT) {
        request.kdf = DigestOfCode(cipher.kdf);
        // No digest is a valid choice for the HMAC but not for key derivation, hence the extra
        // test.
        if (!request.kdf || *request.kdf == CipherDigest::None) {
            *problem = "the key derivation's digest must be sha1, sha256 or sha512";
            return std::nullopt;
        }
    }
    request.ignoreHmac = cipher.ignore_hmac != 0;
    TakeRawKeyForm(request);
    return request;
}

// The three failure lists are lent, not copied: their pointers hold only while `failures` lives
// and its vectors stay unchanged.
dbsalvage_cipher_info CipherInfoOf(const CipherParameters& parameters, bool detected,
                                   const CipherRequest& request, const HmacFailures& failures) {
    dbsalvage_cipher_info info{};
    info.encrypted = 1;
    info.compat = parameters.compat;
    info.detected = detected ? 1 : 0;
    info.raw_key = request.secret.raw ? 1 : 0;
    info.kdf_iter = static_cast<std::int32_t>(parameters.kdfIterations);
    info.page_size = parameters.pageSize;
    info.hmac = DigestCode(parameters.hmac);
    info.kdf = DigestCode(parameters.kdf);
    info.plaintext_header = parameters.plaintextHeader;
    info.reserved_bytes = parameters.Reserve();
    info.ignore_hmac = request.ignoreHmac ? 1 : 0;
    info.hmac_failed_page_count = static_cast<std::uint32_t>(failures.pages.size());
    info.hmac_failed_pages = failures.pages.data();
    info.hmac_failed_frame_count = static_cast<std::uint32_t>(failures.frames.size());
    info.hmac_failed_frames = failures.frames.data();
    info.hmac_failed_record_count = static_cast<std::uint32_t>(failures.records.size());
    info.hmac_failed_records = failures.records.data();
    return info;
}
