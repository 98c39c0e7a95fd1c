/*
 * Passes a stop request on to every registered handle, with one mutex guarding the set against
 * scans that start or end meanwhile.
 */
#include "cli/Interrupt.h"

#include <cstdlib>

#include "platform/System.h"

namespace cli {

std::atomic<bool> Interrupts::requested_{false};
std::mutex Interrupts::mutex_;
std::set<dbsalvage*> Interrupts::running_;

void Interrupts::Install() { platform::WatchStopRequests(OnStop); }

void Interrupts::OnStop() {
    if (requested_.exchange(true)) std::_Exit(130);  // the second one: stop waiting for the scans
    const std::lock_guard<std::mutex> lock(mutex_);
    for (dbsalvage* db : running_) dbsalvage_stop(db);
}

void Interrupts::Register(dbsalvage* db) {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.insert(db);
    // OnStop sets the flag before it takes the lock, so a handle added after its loop is stopped
    // here.
    if (requested_.load()) dbsalvage_stop(db);
}

void Interrupts::Unregister(dbsalvage* db) {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(db);
}

}  // namespace cli
