/*
 * Drains the transport's received records in bounded passes and keeps a watch of the passes that
 * ended with records still queued. takeRecords feeds the watch, and backlogLineDue judges from the
 * watch and the tick count whether writeBacklogLine reports. Writing the line clears the counts,
 * so each line covers only the passes since the previous one.
 */
#include "server/core/record_intake.h"

#include "net/rak_peer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "server/config/event_log.h"
#include "server/core/dispatch.h"
#include "server/send/peer.h"

namespace {

BacklogWatch watch;

void writeBacklogLine(unsigned waiting, uint32_t now) {
    const int seconds = static_cast<int>(backlogIntervalMs / 1000);
    platform::consolePrint("Server is behind: %u records waiting, %d passes in %d s ended with records left (most left: %u)\n",
                           waiting, watch.fullPasses, seconds, watch.largest);
    logEvent("backlog", "waiting=%u full_passes=%d largest=%u seconds=%d", waiting, watch.fullPasses, watch.largest,
             seconds);
    watch.fullPasses = 0;
    watch.largest = 0;
    watch.lineWritten = true;
    watch.lastLineMs = now;
}

}  // namespace

bool backlogLineDue(const BacklogWatch& w, uint32_t nowMs) {
    if (w.fullPasses == 0)
        return false;
    // The unsigned subtraction stays right across the tick count's wrap: lastLineMs 4294967000 and
    // nowMs 9704 differ by 10000, so the line is due.
    return !w.lineWritten || uint32_t(nowMs - w.lastLineMs) >= backlogIntervalMs;
}

int takeRecords() {
    int taken = 0;
    Packet* packet = nullptr;
    while (taken < recordsPerPass && (packet = rakPeer->Receive()) != nullptr) {
        dispatchPacket(packet);
        rakPeer->DeallocatePacket(packet);
        ++taken;
    }
    // A pass that ran out of budget may have left records waiting.
    const unsigned waiting = taken == recordsPerPass ? rakPeer->GetReceiveBacklog() : 0;
    if (waiting > 0) {
        ++watch.fullPasses;
        if (waiting > watch.largest)
            watch.largest = waiting;
    }
    // The first full pass after start or reset writes its line at once, because lineWritten starts
    // false; later lines wait out the interval.
    if (watch.fullPasses > 0) {
        const uint32_t now = platform::tickCount();
        if (backlogLineDue(watch, now))
            writeBacklogLine(waiting, now);
    }
    return taken;
}

void resetRecordIntake() { watch = BacklogWatch{}; }
