// `dbsalvage show DATABASE --page N [--offset X | --page-offset Y] [--image wal:F|journal:R]`: a page image's
// kind and owner, and its bytes with each part marked. Without --offset: the b-tree header's
// fields, the cell pointers, the freeblocks and the gap (or a freelist trunk's numbers), the
// ranges no live record holds, and a hex dump of the page. With --offset: the parts of the cell
// or freeblock there (payload length, rowid, header length, each serial type and value decoded,
// a freeblock's next and size), what the extended recovery rebuilt of a row that begins there,
// and a hex dump of those bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/KeyOptions.h"

namespace CLI {
class App;
}

namespace cli {

struct ShowOptions {
    std::string database;
    std::int64_t page = 0;
    std::optional<std::int64_t> offset;      // in the image's file, as recover and grep give it
    std::optional<std::int64_t> pageOffset;  // in the page, from 0
    std::string image = "main";              // "main", "wal:FRAME" or "journal:RECORD"
    std::string format = "text";             // "text" or "jsonl"
    std::optional<std::string> wal;
    std::optional<std::string> journal;
    KeyOptions key;                            // the key options, resolved by the caller
    const dbsalvage_cipher* cipher = nullptr;  // the key of an encrypted database; null: none
};

CLI::App* AddShowCommand(CLI::App& app, ShowOptions& options);
int RunShow(const ShowOptions& options);

}  // namespace cli
