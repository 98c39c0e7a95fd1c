/*
 * Lists the page images of a run, the database's pages first and the log images after them, and
 * reads each from the file it came from. Open fills the list and opens those files, so it comes
 * before the other methods.
 */
#include "recovery/extended/Images.h"

#include "recovery/LogFiles.h"
#include "recovery/extended/ExtendedScan.h"

bool Images::Open(const ExtendedRun& run) {
    const dbsalvage_info& info = *run.info;
    if (!database_.Open(run.path, info.page_size) ||
        !live_.Open(run.livePath, info.page_size, run.livePageLimit)) {
        return false;
    }
    fileIsLive_ = run.livePath == run.path;
    if (!run.walPath.empty()) wal_.Open(run.walPath, info.page_size);
    if (!run.journalPath.empty()) journal_.Open(run.journalPath, info.page_size);
    for (std::int64_t page = 1; page <= database_.pageCount(); ++page) {
        ImageRef image;
        image.page = page;
        // Pages count from 1: with 4096-byte pages, page 3 begins at offset 8192.
        image.offset = (page - 1) * std::int64_t{info.page_size};
        images_.push_back(image);
    }
    if (run.images != nullptr) {
        for (const LogImage& log : *run.images) {
            // Positional: the values follow the order in which ImageRef declares its fields.
            images_.push_back(
                {log.image, log.state, log.number, log.page, log.offset, log.transaction});
        }
    }
    return true;
}

bool Images::Read(const ImageRef& image, std::vector<unsigned char>& buffer) const {
    switch (image.image) {
        case DBSALVAGE_IMAGE_WAL:
            return wal_.ReadAt(image.offset, buffer);
        case DBSALVAGE_IMAGE_JOURNAL:
            return journal_.ReadAt(image.offset, buffer);
        default:
            return database_.ReadAt(image.offset, buffer);
    }
}

bool Images::IsLive(const ImageRef& image, const std::vector<unsigned char>& bytes) const {
    if (image.image == DBSALVAGE_IMAGE_MAIN && fileIsLive_) return true;
    std::vector<unsigned char> livePage;
    // A log image counts as live when every byte matches; a live page that cannot be read gives
    // false.
    return live_.Read(image.page, livePage) && livePage == bytes;
}
