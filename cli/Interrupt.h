// Ctrl-C (SIGINT and SIGTERM on Linux; Ctrl-C, Ctrl-Break and the console's closing on
// Windows) stops the running scans through the streaming interface's stop call, so that every
// row found so far still reaches the output. The requests are taken by a thread of their own
// (platform/System.h), which stops every handle registered at that moment; a second request
// ends the process at once.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "dbsalvage_stream.h"

namespace cli {

class Interrupts {
public:
    // Starts taking the requests (on Linux the two signals are blocked in the calling thread
    // and so in every thread it starts after). Call before any other thread is started.
    static void Install();

    static bool Requested() { return requested_.load(); }

    // A handle that a signal must stop while it runs.
    static void Register(dbsalvage* db);
    static void Unregister(dbsalvage* db);

private:
    static void OnStop();

    static std::atomic<bool> requested_;
    static std::mutex mutex_;
    static std::set<dbsalvage*> running_;
};

}  // namespace cli
