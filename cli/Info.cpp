// `dbsalvage info`: the facts of a database file from its header, the free space of its live
// pages (where deleted rows can still stand), the live rows of each table, and the log and
// journal read with it, frame by frame when asked.
#include <fmt/format.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/Describe.h"
#include "cli/DescribeJson.h"
#include "cli/KeyOptions.h"
#include "cli/Recover.h"
#include "cli/Text.h"
#include "dbsalvage_stream.h"

namespace cli {

namespace {

// The distinct pages a file's images are of, as "1-4, 7, 9".
std::string PageRanges(const std::vector<dbsalvage_image>& images, int image) {
    // The set sorts the pages and drops repeats, so a page with several frames counts once; the
    // walk below relies on that ascending order.
    std::set<std::int64_t> pages;
    for (const dbsalvage_image& one : images) {
        if (one.image == image) pages.insert(one.page);
    }
    std::string text;
    for (auto it = pages.begin(); it != pages.end();) {
        const std::int64_t first = *it;
        std::int64_t last = first;
        // Extends the run while the next page is exactly one higher, and leaves the iterator on
        // the first page of the next run. Pages 3, 4, 5 and 8 give first 3 and last 5, then 8
        // alone: "3-5, 8".
        for (++it; it != pages.end() && *it == last + 1; ++it) last = *it;
        if (!text.empty()) text += ", ";
        text += first == last ? std::to_string(first) : fmt::format("{}-{}", first, last);
    }
    return text.empty() ? "none" : text;
}

// One line for a log frame or a journal record. "frame " carries a trailing space to be as wide as
// "record", so the columns line up in both listings. The transaction and the commit size are added
// only when they are set.
std::string FrameText(const dbsalvage_image& image) {
    const bool wal = image.image == DBSALVAGE_IMAGE_WAL;
    std::string text =
        fmt::format("  {} {:>6}  page {:>7}  offset {:>10}  {}", wal ? "frame " : "record",
                    image.number, image.page, image.offset, dbsalvage_state_name(image.state));
    if (image.transaction > 0) text += fmt::format(" in transaction {}", image.transaction);
    if (image.commit != 0) text += fmt::format(", commit: {} pages", image.db_size);
    return text + "\n";
}

std::string HeaderText(dbsalvage* db, const dbsalvage_info& info) {
    // Takes presence and size separately, so a file that is there but empty reads "present, 0
    // bytes" and not "none".
    const auto side = [](int present, std::int64_t size) {
        return present != 0 ? fmt::format("present, {} bytes", size) : std::string("none");
    };
    std::string text = "file             " + TerminalText(info.path) + "\n";
    text += fmt::format("size             {} bytes\n", info.file_size);
    text += fmt::format("page size        {}\n", info.page_size);
    text += fmt::format("text encoding    {}\n", EncodingName(info.text_encoding));
    // Both counts are printed, so a header that disagrees with the count beside it shows at once.
    text += fmt::format("pages            {} (header says {})\n", info.page_count,
                        info.header_page_count);
    text +=
        fmt::format("freelist         {} pages, {} trunk pages, first trunk {}\n",
                    info.freelist_page_count, info.freelist_trunk_count, info.freelist_first_trunk);
    text += fmt::format("journal mode     {}\n", info.journal_mode);
    text += "auto-vacuum      " + std::string(AutoVacuumName(info.auto_vacuum)) +
            (info.auto_vacuum == 0 ? "\n"
                                   : ": freed pages are given back to the file system, so fewer "
                                     "deleted rows stay in it\n");
    text += fmt::format("tables           {}\n", dbsalvage_table_count(db));
    text += fmt::format("-wal file        {}\n", side(info.has_wal, info.wal_size));
    text += fmt::format("-journal file    {}\n", side(info.has_journal, info.journal_size));
    text += fmt::format("user version     {}\n", info.user_version);
    text += fmt::format("application id   {}\n", info.application_id);
    // The version is one number with three decimal digits each for minor and patch: 3045001 gives
    // 3045001 / 1000000 = 3, 3045001 / 1000 % 1000 = 45 and 3045001 % 1000 = 1, printed as 3.45.1.
    text += fmt::format("written by       SQLite {}.{}.{}\n", info.sqlite_version / 1000000,
                        info.sqlite_version / 1000 % 1000, info.sqlite_version % 1000);
    text += std::string("access times     ") +
            (info.atime_kept != 0 ? "kept: reading the evidence moves none of them\n"
                                  : "not kept: the system keeps them only for the files' owner, "
                                    "so reading the evidence moves them\n");
    return text;
}

// The free space line, then one line for each table. When the pages could not be measured the
// counts are left out, since zeros would read as a finding; the table lines follow either way.
std::string ContentsText(const Contents& contents) {
    const dbsalvage_space& space = contents.space;
    std::string text = "free space       ";
    if (!contents.measured) {
        text += "not measured: the pages could not be read\n";
    } else {
        text += fmt::format(
            "{} bytes: {} in freeblocks, {} in gaps and {} fragmented in {} b-tree pages, {} "
            "freelist pages, {} pages nothing points to\n",
            space.free_bytes, space.freeblock_bytes, space.gap_bytes, space.fragment_bytes,
            space.btree_pages, space.freelist_pages, space.orphan_pages);
    }
    // Measured on the name as it will be shown and in display columns, not bytes, because a name's
    // byte length can differ from the room it takes on screen.
    std::size_t widest = 0;
    for (const auto& entry : contents.liveRows) {
        widest = std::max(widest, DisplayWidth(ShownName(entry.first)));
    }
    for (std::size_t i = 0; i < contents.liveRows.size(); ++i) {
        const auto& [name, rows] = contents.liveRows[i];
        const std::string shown = ShownName(name);
        // The subtraction is unsigned and cannot wrap, as widest is the maximum over these same
        // shown names. With widths 5 and 8, the shorter name gets 8 - 5 + 2 = 5 spaces and the
        // longer one 2. Only the first line has the label; a negative row count marks a table that
        // was not counted.
        text += (i == 0 ? "live rows        " : "                 ") + shown +
                std::string(widest - DisplayWidth(shown) + 2, ' ') +
                (rows < 0 ? std::string("not counted") : std::to_string(rows)) + "\n";
    }
    return text;
}

std::string WalText(const dbsalvage_info& info, const std::vector<dbsalvage_image>& images,
                    bool frames) {
    // Without a log path there is no section at all, not even a heading, so InfoText can append
    // the result unconditionally.
    if (info.wal_path == nullptr) return "";
    std::string text = "\nwrite-ahead log  " + TerminalText(info.wal_path) + "\n";
    text += "  status         " + TerminalText(info.wal_status) + "\n";
    // A page size of zero means there is none to report, and the checkpoint printed beside it is
    // left out too.
    if (info.wal_page_size != 0) {
        text += fmt::format("  page size      {}, checkpoint {}\n", info.wal_page_size,
                            info.wal_checkpoint);
    }
    text += fmt::format(
        "  frames         {}: {} committed in {} transactions, {} uncommitted, {} stale, {} "
        "invalid\n",
        info.wal_frames, info.wal_committed, info.wal_transactions, info.wal_uncommitted,
        info.wal_stale, info.wal_invalid);
    // The page ranges are a summary and appear even when the frame by frame listing was not asked
    // for.
    text += "  pages          " + PageRanges(images, DBSALVAGE_IMAGE_WAL) + "\n";
    for (const dbsalvage_image& image : images) {
        // The list mixes log and journal images, so each section picks out its own kind; the lines
        // keep the order of the list.
        if (frames && image.image == DBSALVAGE_IMAGE_WAL) text += FrameText(image);
    }
    return text;
}

std::string JournalText(const dbsalvage_info& info, const std::vector<dbsalvage_image>& images,
                        bool frames) {
    if (info.journal_path == nullptr) return "";
    std::string text = "\nrollback journal " + TerminalText(info.journal_path) + "\n";
    text += "  status         " + TerminalText(info.journal_status) + "\n";
    text += fmt::format("  records        {} whose checksum holds (header states {})\n",
                        info.journal_records,
                        info.journal_stated < 0 ? std::string("as many as the file holds")
                                                : std::to_string(info.journal_stated));
    text += fmt::format("  before it      the database had {} pages\n", info.journal_initial_pages);
    // Tested for null before its first character is read; a null and an empty name both drop the
    // line.
    if (info.journal_super != nullptr && info.journal_super[0] != '\0') {
        text += "  super-journal  " + TerminalText(info.journal_super) + "\n";
    }
    text += std::string("  hot            ") +
            (info.journal_hot != 0 ? "yes: the live view has it rolled back" : "no") + "\n";
    text += "  pages          " + PageRanges(images, DBSALVAGE_IMAGE_JOURNAL) + "\n";
    for (const dbsalvage_image& image : images) {
        if (frames && image.image == DBSALVAGE_IMAGE_JOURNAL) text += FrameText(image);
    }
    return text;
}

// Joins the sections in a fixed order: header, contents, cipher, log, journal. The handle must be
// open, as the facts are read through it here.
std::string InfoText(dbsalvage* db, const std::vector<dbsalvage_image>& images, bool frames,
                     const Contents& contents) {
    const dbsalvage_info& info = *dbsalvage_get_info(db);
    std::string text = HeaderText(db, info) + ContentsText(contents);
    text += CipherInfoText(*dbsalvage_get_cipher_info(db));
    text += WalText(info, images, frames) + JournalText(info, images, frames);
    // The field holds either one of two plain words, which need no remark, or the reason the live
    // view could not be made, which is printed. Wrapping it in std::string compares the
    // characters; comparing the pointers would not.
    if (info.live_view != nullptr && std::string(info.live_view) != "none" &&
        std::string(info.live_view) != "made") {
        text += "\nlive view        not made (" + TerminalText(info.live_view) +
                "): the database file alone\n";
    }
    return text;
}

}  // namespace

// Opens the database, gathers everything, prints it in one piece and then gives the warnings. The
// handle stays open until SayWarnings has used it, and is closed on every path where opening
// succeeded.
int RunInfo(const InfoOptions& options) {
    Console console(false);
    dbsalvage* db =
        OpenToDescribe(options.database, options.wal, options.journal, console, options.cipher);
    if (db == nullptr) return kExitUnreadable;
    const std::vector<dbsalvage_image> images = ImagesOf(db);
    const Contents contents = ReadContents(db);
    // The JSON gets its line end here; the text form already ends each of its lines itself.
    const std::string text = options.json ? InfoJson(db, images, options.frames, contents) + "\n"
                                          : InfoText(db, images, options.frames, contents);
    std::fputs(text.c_str(), stdout);
    // A nonzero result here makes the run count as incomplete, although the facts have already
    // been printed.
    const bool complete = SayWarnings(options.database, db, 0, console) == 0;
    dbsalvage_close(db);
    // Output is buffered, so a failed write, on a full disk for example, may only surface at the
    // flush. It has to come before ferror, or such a run could still return kExitOk.
    std::fflush(stdout);
    return std::ferror(stdout) != 0 || !complete ? kExitUnreadable : kExitOk;
}

}  // namespace cli
