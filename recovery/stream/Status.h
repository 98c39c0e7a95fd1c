// What the calls of the streaming interface leave on a handle: the error code and message of
// the last call, and the warnings of what could not be done.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dbsalvage_stream.h"

struct StreamStatus {
    int code = DBSALVAGE_OK;
    std::string message;
    // What could not be done, each once, in the order it was met: a schema read only in part,
    // a header's size claims the file does not bear out, a live view not made.
    std::vector<std::string> warnings;

    // Keeps `failure` and its message; answers `failure`.
    int Fail(int failure, std::string text) {
        code = failure;
        message = std::move(text);
        return failure;
    }
    int Succeed() {
        code = DBSALVAGE_OK;
        message.clear();
        return DBSALVAGE_OK;
    }
    void Warn(std::string warning) {
        if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
            warnings.push_back(std::move(warning));
        }
    }
};
