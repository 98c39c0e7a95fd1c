// Databases made by the engine and then damaged the way examiners meet them, shared by the
// damaged-file suites and the command's tests: a schema with one row the engine cannot read, a
// header whose page count or page size the file does not bear out, a SQLite header followed by
// garbage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a schema row is damaged: the SQL that damages the row of table `notes`.
struct SchemaDamage {
    const char* what;
    const char* update;  // run with writable_schema on; the row is WHERE name = 'notes'
};
// Unparseable CREATE TABLE text, a root page that is no number, NULL SQL, a type that is no
// text: each makes the engine refuse the whole schema.
extern const SchemaDamage kSchemaDamages[4];

// A call log (`calls`), then `notes`, then contacts (`contacts`), in that schema order, with
// rows deleted from each; the deleted rows of calls and contacts are `deleted` (their numbers
// and names). `damage` null: the schema is left sound.
struct ThreeTables {
    std::vector<std::string> deleted;  // texts of the deleted rows of calls and contacts
    std::vector<std::string> live;     // texts of their live rows
};
ThreeTables MakeThreeTables(const std::string& path, const SchemaDamage* damage,
                            int pageSize = 4096);

// Sets the big-endian field of `width` bytes at `offset` of the file.
void PatchField(const std::string& path, std::size_t offset, int width, std::uint32_t value);

// Database header fields.
constexpr std::size_t kPageSizeField = 16;   // 2 bytes; 1 stands for 65536
constexpr std::size_t kPageCountField = 28;  // 4 bytes, valid while offsets 24 and 92 agree

// A file of `size` bytes: the SQLite 3 magic, then bytes of a fixed pseudo-random sequence.
void WriteHeaderAndGarbage(const std::string& path, std::size_t size);
