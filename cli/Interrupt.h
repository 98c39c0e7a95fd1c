// Ctrl-C (SIGINT) and SIGTERM stop the running scans through the streaming interface's stop
// call, so that every row found so far still reaches the output. The signals are taken by a
// thread of their own (they are blocked everywhere else), which stops every handle registered
// at that moment; a second signal ends the process at once.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "dbsalvage_stream.h"

namespace cli {

class Interrupts {
public:
    // Blocks the two signals in the calling thread (and so in every thread it starts after)
    // and starts the thread that waits for them. Call before any other thread is started.
    static void Install();

    static bool Requested() { return requested_.load(); }

    // A handle that a signal must stop while it runs.
    static void Register(dbsalvage* db);
    static void Unregister(dbsalvage* db);

private:
    static void Wait();

    static std::atomic<bool> requested_;
    static std::mutex mutex_;
    static std::set<dbsalvage*> running_;
};

}  // namespace cli
