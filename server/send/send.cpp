#include "server/send/send.h"

#include <cstdio>

#include "protocol/base_command.h"
#include "protocol/records.h"
#include "server/send/peer.h"

const char* addressText(const SystemAddress& address) {
    static thread_local char ring[8][32];
    static thread_local unsigned next = 0;
    char* text = ring[next++ % 8];
    std::snprintf(text, sizeof ring[0], "%s", address.ToString(true));
    return text;
}

void sendRecord(KSTMP::BaseCommand* record) {
    const SystemAddress target = record->target.toSystemAddress();
    const SystemAddress origin = rakPeer->GetExternalID(target);
    if (origin == UNASSIGNED_SYSTEM_ADDRESS)
        return;
    record->origin.setFrom(origin);
    record->timeStamp = RakNet::GetTime();
    rakPeer->Send(reinterpret_cast<const char*>(record), record->size, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target,
                  target == UNASSIGNED_SYSTEM_ADDRESS);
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
