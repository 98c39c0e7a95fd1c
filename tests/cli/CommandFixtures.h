// What the command's end-to-end suites share: databases the engine makes at test time that the
// formats are checked on, and the digest of a file as sha256sum gives it.
#pragma once

#include <time.h>

#include <string>

// Four notes; the second, holding every kind of value and the characters csv and JSON must
// quote, is deleted. Its cell becomes a freeblock whose header overwrote its first four bytes.
void MakeNotes(const std::string& path, const std::string& encoding = "UTF-8");

// Two notes deleted from one leaf: one whose text holds ESC, read with its header intact in its
// table's b-tree ("probable"), and one whose text holds NUL, read with its header rebuilt
// ("possible").
void MakeControlNotes(const std::string& path);

// The moment long past that SetTimesLongAgo gives evidence files before a command runs, so that
// any write or touch of them shows in their times.
constexpr time_t kLongAgo = 1000000000;

// The SHA-256 of the file at `path`, in hex, as the system's sha256sum gives it.
std::string Sha256Sum(const std::string& path);
