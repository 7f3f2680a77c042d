/*
 * Sends command records through the shared peer. sendRecord fills in origin and time stamp for one
 * target. sendCopies builds per-target copies in thread-local buffers and hands them to the peer
 * in a single call. The set-target and Notifier helpers both go through sendRecord. Records travel
 * as their raw bytes, record->size long, at high priority, reliable and ordered on channel 0.
 */
#include "server/send/send.h"

#include <cstdio>
#include <cstring>

#include "protocol/base_command.h"
#include "protocol/records.h"
#include "server/send/peer.h"

const char* addressText(const SystemAddress& address) {
    // Eight thread-local buffers used in turn: the ninth call on a thread overwrites the text of
    // that thread's first call.
    static thread_local char ring[8][32];
    static thread_local unsigned next = 0;
    char* text = ring[next++ % 8];
    std::snprintf(text, sizeof ring[0], "%s", address.ToString(true));
    return text;
}

void sendRecord(KSTMP::BaseCommand* record) {
    const SystemAddress target = record->target.toSystemAddress();
    // The peer reports an unassigned address for a target it is not connected to, and then nothing
    // is sent.
    const SystemAddress origin = rakPeer->GetExternalID(target);
    if (origin == UNASSIGNED_SYSTEM_ADDRESS)
        return;
    record->origin.setFrom(origin);
    record->timeStamp = RakNet::GetTime();
    rakPeer->Send(reinterpret_cast<const char*>(record), record->size, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target,
                  target == UNASSIGNED_SYSTEM_ADDRESS);
}

void sendCopies(const KSTMP::BaseCommand* record, const std::vector<SystemAddress>& targets) {
    if (targets.empty() || record->size <= 0)
        return;
    const size_t size = static_cast<size_t>(record->size);
    static thread_local std::vector<SystemAddress> origins;
    static thread_local std::vector<unsigned char> copies;
    static thread_local std::vector<OutgoingMessage> messages;
    origins.resize(targets.size());
    rakPeer->GetExternalIDs(targets.data(), origins.data(), static_cast<unsigned>(targets.size()));
    // One slot of record->size bytes per target, at the target's position, so a skipped target
    // leaves its slot unused. The buffer must not be resized before SendEach runs, since the
    // messages point into it.
    copies.resize(size * targets.size());
    messages.clear();
    const uint32_t now = RakNet::GetTime();
    for (size_t i = 0; i < targets.size(); ++i) {
        // As sendRecord: nothing to a target that is not connected (it has no address for us).
        if (origins[i] == UNASSIGNED_SYSTEM_ADDRESS)
            continue;
        unsigned char* bytes = copies.data() + i * size;
        std::memcpy(bytes, record, size);
        auto* copy = reinterpret_cast<KSTMP::BaseCommand*>(bytes);
        copy->target.setFrom(targets[i]);
        copy->origin.setFrom(origins[i]);
        copy->timeStamp = now;
        messages.push_back({reinterpret_cast<const char*>(bytes), record->size, targets[i]});
    }
    if (!messages.empty())
        rakPeer->SendEach(messages.data(), static_cast<unsigned>(messages.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0);
}

SystemAddress receivedOrigin(const KSTMP::BaseCommand& record) { return record.origin.toSystemAddress(); }

void sendRecordTo(KSTMP::BaseCommand* record, const SystemAddress& to) {
    record->target.setFrom(to);
    sendRecord(record);
}

void sendNotifier(const SystemAddress& to, int32_t code, int32_t param) {
    KSTMP::Notifier notice;
    notice.target.setFrom(to);
    notice.code = code;
    notice.param = param;
    sendRecord(&notice);
}
