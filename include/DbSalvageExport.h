// Symbol visibility of the library's public interface. The library is built with hidden
// visibility; only what carries DBSALVAGE_API is exported from the shared object. On Windows it
// is exported from dbsalvage.dll and imported by its hosts; a program that links the library's
// objects themselves (DBSALVAGE_STATIC) neither imports nor exports it.
#pragma once

#if defined(_WIN32)
#if defined(DBSALVAGE_STATIC)
#define DBSALVAGE_API
#elif defined(DBSALVAGE_BUILDING)
#define DBSALVAGE_API __declspec(dllexport)
#else
#define DBSALVAGE_API __declspec(dllimport)
#endif
#else
#define DBSALVAGE_API __attribute__((visibility("default")))
#endif
