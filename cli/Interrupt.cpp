#include "cli/Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace cli {

std::atomic<bool> Interrupts::requested_{false};
std::mutex Interrupts::mutex_;
std::set<dbsalvage*> Interrupts::running_;

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void Interrupts::Install() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(Wait).detach();
}

void Interrupts::Wait() {
    const sigset_t signals = StopSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (requested_.exchange(true)) _exit(130);  // the second one: stop waiting for the scans
        const std::lock_guard<std::mutex> lock(mutex_);
        for (dbsalvage* db : running_) dbsalvage_stop(db);
    }
}

void Interrupts::Register(dbsalvage* db) {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.insert(db);
    if (requested_.load()) dbsalvage_stop(db);
}

void Interrupts::Unregister(dbsalvage* db) {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(db);
}

}  // namespace cli
