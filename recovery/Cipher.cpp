/*
 * Opens a database in SQLCipher's format with a passphrase or a raw key and decrypts its pages one
 * at a time. An opening turns the request into candidate parameter sets, then takes each set that
 * the file is long enough for through key derivation, cipher setup and a trial decryption of page
 * 1, until one is accepted or the library fails. Candidates of one opening share derived keys,
 * because derivation is the costly step. The cipher handed back owns its keys and library
 * contexts, so it outlives the opening. TakeRawKeyForm must run before OpenCipher for an x'HEX'
 * passphrase to count as a raw key, since OpenCipher does not look for that form.
 */
#include "recovery/Cipher.h"

#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "format/BtreePage.h"
#include "format/DatabaseHeader.h"
#include "platform/Crypto.h"
#include "platform/File.h"

namespace {

// XORed into each salt byte to make the HMAC key's salt: 0x41 becomes 0x7b. The format fixes this
// value and the iteration count below, so changing either makes the HMACs of existing files fail.
constexpr unsigned char kHmacSaltMask = 0x3a;
constexpr int kHmacKeyIterations = 2;

// The system library's digest for `digest`; nothing for None.
std::optional<platform::HashKind> HashOf(CipherDigest digest) {
    switch (digest) {
        case CipherDigest::Sha1:
            return platform::HashKind::Sha1;
        case CipherDigest::Sha256:
            return platform::HashKind::Sha256;
        case CipherDigest::Sha512:
            return platform::HashKind::Sha512;
        case CipherDigest::None:
            break;
    }
    return std::nullopt;
}

bool AllZero(const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Reads up to `size` bytes from the start of the file at `path`; nothing when it cannot be read.
std::optional<std::vector<unsigned char>> ReadStart(const std::string& path, std::size_t size) {
    const platform::File file = platform::File::OpenForReading(path);
    std::vector<unsigned char> bytes(size);
    const std::int64_t got = file.ReadUpTo(0, bytes.data(), size);
    if (got < 0) return std::nullopt;
    // A file shorter than `size` is no failure: the vector shrinks to what was read, and
    // OpenCipher compares that length with each candidate's page size.
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

}  // namespace

std::uint32_t DigestSize(CipherDigest digest) {
    const std::optional<platform::HashKind> kind = HashOf(digest);
    return kind ? static_cast<std::uint32_t>(platform::DigestSize(*kind)) : 0;
}

std::uint32_t CipherParameters::Reserve() const {
    const std::uint32_t used = std::uint32_t{kCipherIvSize} + DigestSize(hmac);
    // Rounds up to whole AES blocks: SHA-1 gives 16 + 20 = 36, so 48; SHA-256 gives 48, which
    // stays 48; SHA-512 gives 80; no HMAC leaves 16.
    return (used + 15u) / 16u * 16u;
}

std::optional<std::string> CipherParameters::Problem() const {
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1536 & 1535
    // is 1024 and is refused.
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        return "the cipher page size must be a power of two from 512 to 65536";
    }
    if (kdfIterations < 1 || kdfIterations > INT_MAX) {
        return "the key derivation's iterations must be from 1 to 2147483647";
    }
    if (kdf == CipherDigest::None) return "the key derivation needs a digest";
    // The plaintext header, the encrypted bytes of page 1 and the reserved bytes must fit the
    // page, and the encrypted bytes must be whole AES blocks.
    if (plaintextHeader % 16 != 0 || plaintextHeader > 100) {
        return "the plaintext header must be a multiple of 16 bytes, at most 100";
    }
    // Page 1 needs the most room: its unencrypted start, at least one AES block and the reserve.
    // The plaintext header is already known to be at most 100 here, so the sum cannot overflow.
    if (Reserve() + std::max<std::uint32_t>(plaintextHeader, kCipherSaltSize) + 16 > pageSize) {
        return "the reserved bytes leave no room for a page";
    }
    return std::nullopt;
}

CipherParameters DefaultsOf(int compat) {
    CipherParameters parameters;
    parameters.compat = compat;
    parameters.kdf = CipherDigest::Sha1;
    parameters.pageSize = 1024;
    switch (compat) {
        case 1:
            parameters.kdfIterations = 4000;
            parameters.hmac = CipherDigest::None;
            break;
        case 2:
            parameters.kdfIterations = 4000;
            parameters.hmac = CipherDigest::Sha1;
            break;
        case 3:
            parameters.kdfIterations = 64000;
            parameters.hmac = CipherDigest::Sha1;
            break;
        // Version 4 and every number not handled above end here, and `compat` is set to 4 to match
        // the values given. CandidatesOf refuses other numbers before they reach this point.
        default:
            parameters.compat = 4;
            parameters.kdfIterations = 256000;
            parameters.pageSize = 4096;
            parameters.hmac = CipherDigest::Sha512;
            parameters.kdf = CipherDigest::Sha512;
            break;
    }
    return parameters;
}

SecretBytes::SecretBytes(const void* data, std::size_t size) : bytes_(size) {
    if (size != 0) std::memcpy(bytes_.data(), data, size);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // The old bytes are wiped before the vector takes over the new ones, as the vector would
        // release its old storage without clearing it. The self-assignment test keeps this from
        // destroying the object's own key.
        Wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void SecretBytes::Wipe() {
    // Must come before clear(), which sets the size to 0 and would leave nothing for the wipe to
    // cover.
    platform::WipeBytes(bytes_.data(), bytes_.size());
    bytes_.clear();
}

// Works in two stages: the encryption key comes from the secret, then the HMAC key from the
// encryption key. A raw key skips the first stage but still needs `salt` and the digest for the
// second. On an early return the partly filled keys are wiped by their destructors.
std::optional<CipherKeys> DeriveKeys(const CipherParameters& parameters, const CipherSecret& secret,
                                     const unsigned char* salt) {
    const std::optional<platform::HashKind> digest = HashOf(parameters.kdf);
    if (!digest || parameters.kdfIterations > INT_MAX || parameters.kdfIterations < 1) {
        return std::nullopt;
    }
    CipherKeys keys;
    if (secret.raw) {
        if (secret.bytes.size() != kCipherKeySize) return std::nullopt;
        keys.encryption = SecretBytes(secret.bytes.data(), secret.bytes.size());
    } else {
        keys.encryption = SecretBytes(kCipherKeySize);
        if (!platform::Pbkdf2Hmac(*digest, secret.bytes.data(), secret.bytes.size(), salt,
                                  kCipherSaltSize, parameters.kdfIterations, keys.encryption.data(),
                                  kCipherKeySize)) {
            return std::nullopt;
        }
    }
    unsigned char hmacSalt[kCipherSaltSize];
    for (std::size_t i = 0; i < kCipherSaltSize; ++i) {
        hmacSalt[i] = static_cast<unsigned char>(salt[i] ^ kHmacSaltMask);
    }
    // Derived even when the parameters have no HMAC: PageCipher::Make requires both keys at full
    // size, and the cached pair may serve another candidate that does have one.
    keys.hmac = SecretBytes(kCipherKeySize);
    if (!platform::Pbkdf2Hmac(*digest, keys.encryption.data(), kCipherKeySize, hmacSalt,
                              kCipherSaltSize, kHmacKeyIterations, keys.hmac.data(),
                              kCipherKeySize)) {
        return std::nullopt;
    }
    return keys;
}

// The library objects keyed for one file. They are kept between pages so that the keys need not be
// set up again for each one.
struct PageCipher::Contexts {
    std::unique_ptr<platform::Aes256Cbc> cipher;
    std::unique_ptr<platform::Hmac> hmac;  // null for parameters without an HMAC
};

PageCipher::PageCipher(const CipherParameters& parameters, CipherKeys keys)
    : parameters_(parameters), keys_(std::move(keys)), contexts_(std::make_unique<Contexts>()) {}

// Defined here because destroying the unique_ptr needs the complete Contexts type, which the
// header just declares.
PageCipher::~PageCipher() = default;

// Checks the parameters before anything else, so the offset arithmetic in HmacHolds and Decrypt
// can rely on a reserve that fits the page and on whole AES blocks. Null means refused parameters,
// a key of the wrong size or a library failure.
std::unique_ptr<PageCipher> PageCipher::Make(const CipherParameters& parameters, CipherKeys keys) {
    if (parameters.Problem() || keys.encryption.size() != kCipherKeySize ||
        keys.hmac.size() != kCipherKeySize) {
        return nullptr;
    }
    std::unique_ptr<PageCipher> cipher(new PageCipher(parameters, std::move(keys)));
    Contexts& contexts = *cipher->contexts_;
    // Reads the key from the new object, because `keys` was moved into it and is empty by now.
    contexts.cipher = platform::Aes256Cbc::Make(cipher->keys_.encryption.data());
    if (contexts.cipher == nullptr) return nullptr;
    if (const std::optional<platform::HashKind> digest = HashOf(parameters.hmac)) {
        contexts.hmac =
            platform::Hmac::Make(*digest, cipher->keys_.hmac.data(), cipher->keys_.hmac.size());
        if (contexts.hmac == nullptr) return nullptr;
    }
    return cipher;
}

// Recomputes the MAC and compares it with the stored one. For page 1 of 4096 bytes with SHA-512,
// the reserve is 80 and the IV starts at 4016, so the MAC covers bytes 16 to 4031 and is stored
// from 4032 to 4095. The salt is not covered.
bool PageCipher::HmacHolds(std::int64_t pageNo, const unsigned char* in) const {
    const std::uint32_t pageSize = parameters_.pageSize;
    const std::uint32_t start =
        pageNo == 1 ? std::max<std::uint32_t>(parameters_.plaintextHeader, kCipherSaltSize) : 0;
    const std::uint32_t ivAt = pageSize - parameters_.Reserve();
    const std::uint32_t macSize = DigestSize(parameters_.hmac);
    const auto page = static_cast<std::uint32_t>(pageNo);
    // Built byte by byte so that the order is little-endian on any machine: page 258 gives 2, 1,
    // 0, 0. Including the number makes a page copied to another position fail its HMAC.
    const unsigned char number[4] = {
        static_cast<unsigned char>(page), static_cast<unsigned char>(page >> 8),
        static_cast<unsigned char>(page >> 16), static_cast<unsigned char>(page >> 24)};
    unsigned char mac[platform::kMaxDigestSize];
    if (contexts_->hmac == nullptr ||
        !contexts_->hmac->Compute(
            {{in + start, ivAt + kCipherIvSize - start}, {number, sizeof number}}, mac)) {
        // A failed computation counts as a mismatch, so a library error is reported like a damaged
        // page.
        return false;
    }
    // Compares the digest's own bytes and leaves out the filler: with SHA-1, 20 bytes are compared
    // and the last 12 of the 48 reserved are ignored.
    return platform::SameBytesConstantTime(mac, in + ivAt + kCipherIvSize, macSize);
}

PageCipher::Outcome PageCipher::Decrypt(std::int64_t pageNo, const unsigned char* in,
                                        unsigned char* out, bool decryptFailed) const {
    const std::uint32_t pageSize = parameters_.pageSize;
    // `in` and `out` must be separate buffers, since `out` is cleared before `in` is read.
    // Clearing first also gives the early returns below their all-zero page.
    std::memset(out, 0, pageSize);
    // Must precede the HMAC check: a page never written holds no valid MAC and would be reported
    // as HmacFailed.
    if (AllZero(in, pageSize)) return Outcome::Empty;
    Outcome outcome = Outcome::Decrypted;
    if (parameters_.hmac != CipherDigest::None && !HmacHolds(pageNo, in)) {
        outcome = Outcome::HmacFailed;
        if (!decryptFailed) return outcome;
    }
    const std::uint32_t reserve = parameters_.Reserve();
    const std::uint32_t ivAt = pageSize - reserve;
    std::uint32_t start = 0;
    if (pageNo == 1) {
        start = std::max<std::uint32_t>(parameters_.plaintextHeader, kCipherSaltSize);
        // The plaintext header is copied first, then the magic goes over its start. Without a
        // plaintext header the copy is of 0 bytes and the magic takes the place of the salt.
        std::memcpy(out, in, parameters_.plaintextHeader);
        std::memcpy(out, DatabaseHeader::kMagic, sizeof DatabaseHeader::kMagic);
    }
    // With pages of 4096 and a reserve of 80, page 1 decrypts 4000 bytes from offset 16 and other
    // pages 4016 from offset 0, both multiples of 16. On failure `out` is cleared again, so no
    // partial plaintext is left in it.
    if (!contexts_->cipher->Decrypt(in + ivAt, in + start, ivAt - start, out + start)) {
        std::memset(out, 0, pageSize);
        return Outcome::HmacFailed;
    }
    std::memcpy(out + ivAt, in + ivAt, reserve);
    return outcome;
}

// Decrypt writes the magic into page 1 itself, so finding it proves nothing about the key; the
// other fields carry the test. The reserve tells versions apart too: a version 2 file states 48,
// which does not match version 1's 16.
bool PlausibleFirstPage(const unsigned char* page, const CipherParameters& parameters) {
    const DatabaseHeader header = DatabaseHeader::Read(page, parameters.pageSize);
    // Page 1 is the schema table's root: a table leaf or interior page.
    const BtreePage root(page, parameters.pageSize, BtreePage::HeaderOffsetOf(1));
    const std::uint8_t write = header.writeVersion;
    const std::uint8_t read = header.readVersion;
    return header.ok && header.pageSize() == parameters.pageSize && (write == 1 || write == 2) &&
           (read == 1 || read == 2) && header.reservedBytes == parameters.Reserve() &&
           header.maxPayloadFraction == 64 && header.minPayloadFraction == 32 &&
           header.leafPayloadFraction == 32 && root.ok() &&
           (root.kind() == BtreePage::Kind::TableLeaf ||
            root.kind() == BtreePage::Kind::TableInterior);
}

namespace {

// Fields the request leaves unset keep the version's default: version 4 with a page size of 1024
// still uses 256000 iterations and SHA-512. In automatic mode an override applies to all four
// candidates.
CipherParameters Overridden(const CipherRequest& request, int compat) {
    CipherParameters parameters = DefaultsOf(compat);
    if (request.kdfIterations) parameters.kdfIterations = *request.kdfIterations;
    if (request.pageSize) parameters.pageSize = *request.pageSize;
    if (request.hmac) parameters.hmac = *request.hmac;
    if (request.kdf) parameters.kdf = *request.kdf;
    if (request.plaintextHeader) parameters.plaintextHeader = *request.plaintextHeader;
    return parameters;
}

}  // namespace

// Changes the request either completely or not at all: a wrong length, missing quotes or a
// character that is not a hex digit leaves it an ordinary passphrase.
void TakeRawKeyForm(CipherRequest& request) {
    const SecretBytes& text = request.secret.bytes;
    // Takes off the x and two quotes: 67 bytes give 64 digits, 99 give 96. The length test runs
    // before the bytes are indexed, so a short or empty secret is not read out of bounds.
    const std::size_t digits = text.size() >= 3 ? text.size() - 3 : 0;
    if (request.secret.raw || (digits != 64 && digits != 96) || text.data()[0] != 'x' ||
        text.data()[1] != '\'' || text.data()[text.size() - 1] != '\'') {
        return;
    }
    auto nibble = [](unsigned char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    SecretBytes bytes(digits / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Digit pairs start after x', so byte 0 comes from positions 2 and 3. The pair 4f gives 4
        // << 4 | 15 = 79.
        const int high = nibble(text.data()[2 + 2 * i]);
        const int low = nibble(text.data()[3 + 2 * i]);
        if (high < 0 || low < 0) return;
        bytes.data()[i] = static_cast<unsigned char>(high << 4 | low);
    }
    // 96 digits make 48 bytes, of which the last 16 are the salt. A salt already set in the
    // request takes precedence.
    if (bytes.size() > kCipherKeySize && !request.salt) {
        request.salt =
            std::vector<unsigned char>(bytes.data() + kCipherKeySize, bytes.data() + bytes.size());
    }
    // Comes last because `text` refers to this same object: the assignment wipes the passphrase
    // text and puts the key in its place.
    request.secret.bytes = SecretBytes(bytes.data(), kCipherKeySize);
    request.secret.raw = true;
}

namespace {

// An opening refused for what the request asks.
CipherOpening Refused(std::string why) {
    CipherOpening opening;
    opening.result = CipherOpening::Result::BadRequest;
    opening.error = std::move(why);
    return opening;
}

// The parameters to try, in order: each version's in turn when none is named. Nothing, with
// `refusal` filled, when the request asks for what no file can have.
std::optional<std::vector<CipherParameters>> CandidatesOf(const CipherRequest& request,
                                                          CipherOpening& refusal) {
    std::vector<CipherParameters> candidates;
    if (request.compat == 0) {
        // Versions 1 and 2 derive the same key: it is derived once, and the costlier
        // derivations of versions 3 and 4 only when the cheaper ones do not open the file.
        for (int compat : {1, 2, 3, 4}) candidates.push_back(Overridden(request, compat));
        // `refusal` is the opening that OpenCipher goes on to fill, so this flag lasts into its
        // result unless Refused replaces the whole object.
        refusal.detected = true;
    } else if (request.compat >= 1 && request.compat <= 4) {
        candidates.push_back(Overridden(request, request.compat));
    } else {
        refusal = Refused("the cipher version must be 1, 2, 3, 4 or automatic");
        return std::nullopt;
    }
    for (const CipherParameters& candidate : candidates) {
        if (std::optional<std::string> problem = candidate.Problem()) {
            refusal = Refused(*problem);
            return std::nullopt;
        }
    }
    if (request.secret.raw && request.secret.bytes.size() != kCipherKeySize) {
        refusal = Refused("a raw key is 32 bytes");
        return std::nullopt;
    }
    if (request.salt && request.salt->size() != kCipherSaltSize) {
        refusal = Refused("a salt is 16 bytes");
        return std::nullopt;
    }
    return candidates;
}

// The keys of `candidate`'s derivation, derived once for every candidate that shares it; null
// when the derivation fails.
using DerivedKeys = std::map<std::pair<int, std::uint32_t>, CipherKeys>;
const CipherKeys* KeysFor(const CipherParameters& candidate, const CipherRequest& request,
                          const unsigned char* salt, DerivedKeys& derived) {
    // A raw key ignores the iteration count, so 0 stands in for it. With the defaults, versions 1
    // to 4 then need two derivations, one for each digest, against three for a passphrase.
    const auto derivation = std::make_pair(static_cast<int>(candidate.kdf),
                                           request.secret.raw ? 0u : candidate.kdfIterations);
    auto known = derived.find(derivation);
    if (known == derived.end()) {
        std::optional<CipherKeys> keys = DeriveKeys(candidate, request.secret, salt);
        if (!keys) return nullptr;
        known = derived.emplace(derivation, std::move(*keys)).first;
    }
    // Later insertions into a std::map do not move its elements, so this pointer stays valid while
    // `derived` lives.
    return &known->second;
}

// Tries page 1 with `candidate`. True when that decides the opening, which is then Opened (with
// the cipher) or Failed; false when the page does not decrypt to a plausible first page, and
// `damaged` notes one that does but fails its HMAC.
bool TryCandidate(const CipherParameters& candidate, const CipherRequest& request,
                  const std::vector<unsigned char>& start, const unsigned char* salt,
                  DerivedKeys& derived, CipherOpening& opening, bool& damaged) {
    const CipherKeys* known = KeysFor(candidate, request, salt, derived);
    if (known == nullptr) {
        opening.result = CipherOpening::Result::Failed;
        opening.error = "the key derivation failed";
        return true;
    }
    // Copied, not moved, because the cached keys must remain for the next candidate with the same
    // derivation.
    CipherKeys keys{SecretBytes(known->encryption.data(), kCipherKeySize),
                    SecretBytes(known->hmac.data(), kCipherKeySize)};
    std::unique_ptr<PageCipher> cipher = PageCipher::Make(candidate, std::move(keys));
    if (!cipher) {
        opening.result = CipherOpening::Result::Failed;
        opening.error = "the cipher could not be set up";
        return true;
    }
    std::vector<unsigned char> page(candidate.pageSize);
    // `start` must hold at least one page of this candidate's size, which OpenCipher checks.
    // Passing true decrypts past a failed HMAC, so that a damaged page 1 can be told from a wrong
    // key.
    const PageCipher::Outcome outcome = cipher->Decrypt(1, start.data(), page.data(), true);
    const bool plausible = PlausibleFirstPage(page.data(), candidate);
    // Wiped before any return, as the buffer may hold decrypted content and a vector does not
    // clear its memory when freed.
    platform::WipeBytes(page.data(), page.size());
    if (!plausible) return false;
    if (outcome == PageCipher::Outcome::Decrypted ||
        (outcome == PageCipher::Outcome::HmacFailed && request.ignoreHmac)) {
        opening.result = CipherOpening::Result::Opened;
        opening.cipher = std::move(cipher);
        opening.page1HmacFailed = outcome == PageCipher::Outcome::HmacFailed;
        return true;
    }
    // Noted without ending the search, since a later candidate may still open the file.
    if (outcome == PageCipher::Outcome::HmacFailed) damaged = true;
    return false;
}

}  // namespace

CipherOpening OpenCipher(const CipherRequest& request, const std::string& path) {
    CipherOpening opening;
    const std::optional<std::vector<CipherParameters>> candidates = CandidatesOf(request, opening);
    if (!candidates) return opening;

    // 65536 is the largest page size Problem accepts, so one read serves every candidate.
    const std::optional<std::vector<unsigned char>> start = ReadStart(path, 65536);
    if (!start) {
        opening.error = "cannot be read";
        return opening;
    }
    std::vector<unsigned char> salt;
    if (request.salt) {
        salt = *request.salt;
    } else if (request.plaintextHeader.value_or(0) != 0) {
        return Refused("a plaintext header keeps no salt in the file: give the salt with the key");
    } else if (start->size() >= kCipherSaltSize) {
        salt.assign(start->begin(), start->begin() + kCipherSaltSize);
    }

    DerivedKeys derived;
    bool damaged = false;
    bool anyFits = false;
    for (const CipherParameters& candidate : *candidates) {
        // A candidate whose page is longer than the file is skipped, not fatal: a 1024-byte file
        // can still be tried with versions 1 to 3. The salt is short when the file has fewer than
        // 16 bytes and none was given.
        if (start->size() < candidate.pageSize || salt.size() != kCipherSaltSize) continue;
        anyFits = true;
        if (TryCandidate(candidate, request, *start, salt.data(), derived, opening, damaged)) {
            return opening;
        }
    }
    if (!anyFits) {
        opening.result = CipherOpening::Result::WrongKey;
        opening.error = "shorter than one encrypted page";
        return opening;
    }
    // Damage seen with any candidate outweighs the mismatches of the others, because there the key
    // did produce a plausible page.
    opening.result =
        damaged ? CipherOpening::Result::Page1Damaged : CipherOpening::Result::WrongKey;
    return opening;
}

bool LooksEncrypted(const std::string& path) {
    const platform::File file = platform::File::OpenForReading(path);
    const std::int64_t size = file.Size();
    // Page sizes are powers of two from 512 up, so a file of whole pages has a length divisible by
    // 512 whatever its page size.
    if (size < 512 || size % 512 != 0) return false;
    std::vector<unsigned char> start(512);
    if (!file.ReadAt(0, start.data(), start.size())) return false;
    // 512 random bytes take about 221 of the 256 values; text or a structured file far fewer.
    bool seen[256] = {};
    int distinct = 0;
    for (const unsigned char byte : start) {
        // Counted before the value is marked, so repeats add nothing: the bytes 7, 7, 9 count as
        // 2.
        if (!seen[byte]) ++distinct;
        seen[byte] = true;
    }
    return distinct >= 160;
}
