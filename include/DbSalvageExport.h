// Symbol visibility of the library's public interface. The library is built with hidden
// visibility; only what carries DBSALVAGE_API is exported from the shared object.
#pragma once

#if defined(_WIN32)
#if defined(DBSALVAGE_BUILDING)
#define DBSALVAGE_API __declspec(dllexport)
#else
#define DBSALVAGE_API __declspec(dllimport)
#endif
#else
#define DBSALVAGE_API __attribute__((visibility("default")))
#endif
