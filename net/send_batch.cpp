// Data messages that an application sends in quick succession travel together: each connection
// gathers them into one batch (one ENet packet, one seal), which leaves when it is full, when the
// application asks for input, or by the tail flush. A message sent on its own leaves at once, as
// a plain data message.
#include <cstring>

#include "net/transport_core.h"

namespace pwnet {

namespace {

bool appendData(TransportCore& core, Connection& c, const uint8_t* payload, size_t len, uint32_t flags,
                uint8_t channel) {
    if (c.link == kNoLink)
        return false;
    const size_t entry = 2 + len;
    // A batch keeps one channel and one kind of delivery, so ENet sees the messages in the order
    // they were sent.
    if (c.batchCount > 0 &&
        (c.batchChannel != channel || c.batchFlags != flags || c.batch.size() + entry > kBatchBytes)) {
        core.batching.flushDue = core.batching.flushDue || c.batch.size() + entry > kBatchBytes;
        closeBatch(core, c);
    }
    if (entry > kBatchBytes) {
        // Too large for a batch: its own packet, which leaves with this send as a full batch does.
        core.batching.flushDue = true;
        sendInner(core, c, kInnerData, payload, len, flags, channel);
        return true;
    }
    if (c.batchCount == 0) {
        c.batchChannel = channel;
        c.batchFlags = flags;
    }
    const size_t at = c.batch.size();
    c.batch.resize(at + entry);
    putU16(c.batch.data() + at, static_cast<uint16_t>(len));
    std::memcpy(c.batch.data() + at + 2, payload, len);
    ++c.batchCount;
    core.batching.batchesOpen = true;
    return true;
}

void sendTo(TransportCore& core, Connection& c, const uint8_t* payload, size_t len, uint32_t flags, uint8_t channel) {
    if (appendData(core, c, payload, len, flags, channel)) {
        ++c.stats.messagesSent;
        c.stats.bytesSent += len;
    }
}

}  // namespace

bool sendMessage(TransportCore& core, const uint8_t* payload, size_t len, uint32_t flags, uint8_t channel,
                 const SystemAddress& to, bool broadcast) {
    if (broadcast) {
        for (auto& c : core.connections)
            if (c->state == ConnState::Connected && c->address != to)
                sendTo(core, *c, payload, len, flags, channel);
        return true;
    }
    Connection* c = findByAddress(core, to);
    if (!c || c->state != ConnState::Connected)
        return false;
    sendTo(core, *c, payload, len, flags, channel);
    return true;
}

size_t sendMessages(TransportCore& core, const OutgoingMessage* messages, size_t count, uint32_t flags,
                    uint8_t channel) {
    size_t sent = 0;
    for (size_t i = 0; i < count; ++i) {
        const OutgoingMessage& m = messages[i];
        Connection* c = findByAddress(core, m.to);
        if (m.data && m.length > 0 && c && c->state == ConnState::Connected) {
            sendTo(core, *c, reinterpret_cast<const uint8_t*>(m.data), static_cast<size_t>(m.length), flags, channel);
            ++sent;
        }
    }
    return sent;
}

void closeBatch(TransportCore& core, Connection& c) {
    if (c.batchCount == 1)
        sendInner(core, c, kInnerData, c.batch.data() + 2, c.batch.size() - 2, c.batchFlags, c.batchChannel);
    else if (c.batchCount > 1)
        sendInner(core, c, kInnerBatch, c.batch.data(), c.batch.size(), c.batchFlags, c.batchChannel);
    c.batch.clear();
    c.batchCount = 0;
}

void closeBatches(TransportCore& core) {
    if (!core.batching.batchesOpen)
        return;
    for (auto& c : core.connections)
        closeBatch(core, *c);
    core.batching.batchesOpen = false;
}

void noteSent(TransportCore& core, int64_t startUs) {
    // A send on its own leaves at once. Sends that follow one another closely share datagrams:
    // a full batch (or a message too large for one) leaves with its send, the rest when the
    // application next asks for input or the tail flush comes, whichever is first. While input
    // waits for the application it is working through a backlog, and what it sends between
    // two takes belongs to one burst however far apart the sends are.
    const bool alone = startUs - core.batching.lastSendEndUs >= kBurstGapUs && core.intake.waitingEntries == 0;
    if (alone || core.batching.flushDue) {
        core.out.flushNow = true;
    } else if (core.batching.batchesOpen) {
        core.out.tailFlush = true;
    }
}

void sendEnded(TransportCore& core, int64_t endUs) { core.batching.lastSendEndUs = endUs; }

bool inputRequestFlushes(const TransportCore& core) {
    return core.batching.batchesOpen && core.intake.waitingEntries == 0;
}

void beginFlush(TransportCore& core) {
    closeBatches(core);
    core.batching.flushDue = false;
}

bool handleBatch(TransportCore& core, Connection& c, const uint8_t* d, size_t len) {
    // Entries are checked against what is left; a malformed one ends the batch.
    while (len >= 2) {
        const size_t n = getU16(d);
        if (n == 0 || n > len - 2)
            return true;
        if (!receiveData(core, c, d + 2, n))
            return false;
        d += 2 + n;
        len -= 2 + n;
    }
    return true;
}

bool receiveData(TransportCore& core, Connection& c, const uint8_t* payload, size_t n) {
    ++c.stats.messagesReceived;
    c.stats.bytesReceived += n;
    // The application tells the transport's events from data by the first byte: data may not
    // pose as one. Time-stamped data leads with a transport identifier of its own.
    if (payload[0] < ID_USER_PACKET_ENUM && payload[0] != ID_TIMESTAMP) {
        ++c.stats.messagesPosingAsEvents;
        return true;
    }
    Packet* p = newPacket(core, c.address, c.slot, payload, n);
    if (p && p->data[0] == ID_TIMESTAMP && n >= 5 && c.haveOffset) {
        // The stamp is in the sender's clock; move it into ours.
        RakNetTime stamp;
        std::memcpy(&stamp, p->data + 1, 4);
        stamp -= static_cast<uint32_t>(c.clockOffset);
        std::memcpy(p->data + 1, &stamp, 4);
    }
    return deliverCounted(core, c, p);
}

}  // namespace pwnet
