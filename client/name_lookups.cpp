/*
 * Runs host name lookups on detached worker threads that share a queue with the owner through a
 * reference-counted Shared block. start spawns a worker only when none is working. The worker
 * drains the waiting names into ended, and takeEnded swaps ended out.
 */
#include "client/name_lookups.h"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/address_text.h"
#include "platform/thread_name.h"

// Shared by the owner and its worker, which keeps it alive while it outlasts the owner.
struct NameLookups::Shared {
    std::mutex mutex;
    std::deque<NameLookup> waiting;
    std::vector<NameLookup> ended;
    bool working = false;
    bool dropped = false;
};

namespace {

void work(const std::shared_ptr<NameLookups::Shared>& shared) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->dropped && !shared->waiting.empty()) {
        NameLookup lookup = std::move(shared->waiting.front());
        shared->waiting.pop_front();
        // The lock is released for the slow lookup, so start and takeEnded are not held up.
        lock.unlock();
        lookup.found = pwnet::lookupIpv4(lookup.name.c_str(), lookup.ip);
        lock.lock();
        if (!shared->dropped) shared->ended.push_back(std::move(lookup));
    }
    // Cleared under the lock: a later start sees no worker and spawns one, and a name queued
    // earlier was taken by the loop.
    shared->working = false;
}

}  // namespace

NameLookups::NameLookups() : shared(std::make_shared<Shared>()) {}

NameLookups::~NameLookups() { drop(); }

void NameLookups::start(NameLookup lookup) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->waiting.push_back(std::move(lookup));
    if (shared->working) return;
    try {
        std::thread worker([s = shared] { work(s); });
        platform::nameThread(worker, "tidelink lookup");
        worker.detach();
        shared->working = true;
    } catch (const std::system_error&) {
        // No thread to be had: the lookup fails as a lookup that found nothing.
        shared->ended.push_back(std::move(shared->waiting.back()));
        shared->waiting.pop_back();
    }
}

std::vector<NameLookup> NameLookups::takeEnded() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    std::vector<NameLookup> ended;
    ended.swap(shared->ended);
    return ended;
}

void NameLookups::forget() {
    drop();
    // The old block lives on while its worker holds it, marked dropped; new lookups go to the
    // fresh block only.
    shared = std::make_shared<Shared>();
}

void NameLookups::drop() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->dropped = true;
    shared->waiting.clear();
    shared->ended.clear();
}
