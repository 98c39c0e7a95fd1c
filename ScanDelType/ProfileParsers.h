// The signature-driven application profiles: for each, a freeblock class derived from
// CFreeBlockPagesParser and a freelist class derived from CFreePagesParser. A profile class
// holds no data; it replaces slot 4 (freeblock classes only), slot 5 and slot 6 with the shared
// signature scans run on the profile's own constants (ScanDelType/Profiles.def).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ScanDelType/SignatureTests.h"
#include "parser/FreeBlockPagesParser.h"
#include "parser/FreePagesParser.h"

enum class ProfileId {
#define PROFILE(id, ...) id,
#include "ScanDelType/Profiles.def"
#undef PROFILE
};

// How a table-name rule compares its pattern with the registered name.
enum class RuleKind {
    Equals,    // same length and bytes
    Contains,  // the pattern occurs anywhere
    QQMipad,   // the pattern and one of the two chat-table prefixes occur anywhere
};

struct ProfileConstants {
    RuleKind kind;
    const char* pattern;
    int blockSpan, blockBackOffset;        // freeblock walk of the freeblock class
    int blockGapSpan, blockGapBackOffset;  // gap search of the freeblock class
    int listGapSpan, listGapBackOffset;    // page search of the freelist class
    SignatureTest blockTest, listTest;
};

inline constexpr ProfileConstants kProfiles[] = {
#define PROFILE(id, blockClass, listClass, kind, pattern, bs, bb, gs, gb, ls, lb, bt, lt) \
    {RuleKind::kind, pattern, bs, bb, gs, gb, ls, lb, signature::bt, signature::lt},
#include "ScanDelType/Profiles.def"
#undef PROFILE
};

constexpr const ProfileConstants& Profile(ProfileId id) { return kProfiles[static_cast<int>(id)]; }

// Slot 5 of a profile: 0 when `test` matches at `position` of the page, -1 otherwise.
inline int CheckSignature(SignatureTest test, const unsigned char* data, int position,
                          int remaining, int pageSize) {
    if (data == nullptr || position < 0 || position >= pageSize) return -1;
    return test(PageWindow{data, position, pageSize, remaining}) ? 0 : -1;
}

template <ProfileId Id>
class ProfileFreeBlockParser : public CFreeBlockPagesParser {
public:
    using CFreeBlockPagesParser::CFreeBlockPagesParser;

    int ParserFreeBlockPayload(std::FILE* file, std::uint16_t freeblockOffset,
                               const unsigned char* page) override {
        return ParserPayloadValuleEx(file, freeblockOffset, page, Profile(Id).blockSpan,
                                     Profile(Id).blockBackOffset);
    }
    int CheckRecordHeader(const unsigned char* data, int position, int remaining) override {
        return CheckSignature(Profile(Id).blockTest, data, position, remaining, pageSize);
    }
    int ParserUnallocatedSpace(const unsigned char* page, int offset, int length) override {
        return ParserUnallocatedSpaceEx(page, offset, length, Profile(Id).blockGapSpan,
                                        Profile(Id).blockGapBackOffset);
    }
};

template <ProfileId Id>
class ProfileFreeListParser : public CFreePagesParser {
public:
    using CFreePagesParser::CFreePagesParser;

    int CheckRecordHeader(const unsigned char* data, int position, int remaining) override {
        return CheckSignature(Profile(Id).listTest, data, position, remaining, pageSize);
    }
    int ParserUnallocatedSpace(const unsigned char* page, int offset, int length) override {
        return ParserUnallocatedSpaceEx(page, offset, length, Profile(Id).listGapSpan,
                                        Profile(Id).listGapBackOffset);
    }
};

// Every profile class under its own name.
#define PROFILE(id, blockClass, listClass, ...)                             \
    class blockClass final : public ProfileFreeBlockParser<ProfileId::id> { \
    public:                                                                 \
        using ProfileFreeBlockParser::ProfileFreeBlockParser;               \
    };                                                                      \
    class listClass final : public ProfileFreeListParser<ProfileId::id> {   \
    public:                                                                 \
        using ProfileFreeListParser::ProfileFreeListParser;                 \
    };
#include "ScanDelType/Profiles.def"
#undef PROFILE
