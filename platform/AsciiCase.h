// Case-insensitive comparison of zero-terminated texts, as the Windows runtime's _stricmp:
// the letters A to Z are compared as their lower-case forms, every other byte as itself
// (unsigned). Answers <0, 0 or >0.
#pragma once

namespace platform {

int stricmp(const char* a, const char* b);

}  // namespace platform
