// How the server sends a record: to the record's target, to a list of recipients, or as a
// Notifier; and the text of an address for console lines.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "net/system_address.h"

namespace KSTMP {
struct BaseCommand;
}

// To the record's target: origin = the address the target sees us at; dropped when the target
// is not connected; broadcast when the target is the unassigned address.
void sendRecord(KSTMP::BaseCommand* record);

// Once to each recipient in the order given (addresses, or a map keyed by address); with
// includeOrigin false the recipients whose address equals the record's origin (as received)
// are skipped.
template <class Recipients>
void sendToEach(KSTMP::BaseCommand* record, const Recipients& recipients, bool includeOrigin);

// A Notifier with this code and parameter to `to` (the unassigned address: broadcast).
void sendNotifier(const SystemAddress& to, int32_t code, int32_t param);

// "a.b.c.d:port". The text stays valid for the next few calls (a small ring of buffers), so
// several addresses can be printed in one line.
const char* addressText(const SystemAddress& address);

// The record's origin as received, read before the sends overwrite it.
SystemAddress receivedOrigin(const KSTMP::BaseCommand& record);
// Sets the target and sends.
void sendRecordTo(KSTMP::BaseCommand* record, const SystemAddress& to);

inline const SystemAddress& recipientAddress(const SystemAddress& address) { return address; }
template <class Value>
const SystemAddress& recipientAddress(const std::pair<const SystemAddress, Value>& entry) {
    return entry.first;
}

// A copy of the record to each target, as sendRecordTo would send it, in one send of the
// transport. The record itself is left as it is.
void sendCopies(const KSTMP::BaseCommand* record, const std::vector<SystemAddress>& targets);

template <class Recipients>
void sendToEach(KSTMP::BaseCommand* record, const Recipients& recipients, bool includeOrigin) {
    const SystemAddress originator = receivedOrigin(*record);
    static thread_local std::vector<SystemAddress> targets;
    targets.clear();
    for (const auto& recipient : recipients) {
        const SystemAddress& to = recipientAddress(recipient);
        if (!includeOrigin && to == originator)
            continue;
        targets.push_back(to);
    }
    sendCopies(record, targets);
}
