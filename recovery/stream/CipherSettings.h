// The caller's cipher settings as a request of the page cipher, and the cipher's digests as the
// caller's DBSALVAGE_DIGEST_* codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dbsalvage_stream.h"
#include "recovery/Cipher.h"
#include "recovery/PlaintextTwin.h"

// The request a caller's cipher settings make; nothing, with the reason in `problem`, when they
// are out of range. The key's bytes are copied into memory that is wiped when let go.
std::optional<CipherRequest> RequestOf(const dbsalvage_cipher& cipher, std::string* problem);

// What dbsalvage_get_cipher_info says of a database `parameters` decrypt (`detected`: found by
// trying the versions) with the key and settings of `request`, and of the pages, frames and
// records whose HMAC check failed (`failures`, which the answer points into).
dbsalvage_cipher_info CipherInfoOf(const CipherParameters& parameters, bool detected,
                                   const CipherRequest& request, const HmacFailures& failures);
