// Data messages out and in: an application's sends in quick succession gather into one batch per
// connection, which leaves when full, when the application asks for input, or by the tail flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/packet.h"

namespace pwnet {

struct Connection;
struct Now;
struct TransportCore;

inline constexpr int64_t kBurstGapUs = 10;    // a send this soon after the last one joins it
inline constexpr int64_t kTailFlushUs = 100;  // the longest a coalesced send waits
// Largest batch: with the sealing and ENet's headers it still fits one 1400-byte datagram.
inline constexpr size_t kBatchBytes = 1300;

struct Batching {
    // Whether some connection has a batch open, whether a full one or a message too large for one
    // went out since the last flush, and when the last send returned.
    bool batchesOpen = false;
    bool flushDue = false;
    int64_t lastSendEndUs = 0;
};

// One message to `to`, or to every made connection but `to` when `broadcast`. False when there
// is no made connection to `to` (unicast).
bool sendMessage(TransportCore& core, const uint8_t* payload, size_t len, uint32_t flags, uint8_t channel,
                 const SystemAddress& to, bool broadcast);
// Each message to its own address where that is a made connection; how many those were.
size_t sendMessages(TransportCore& core, const OutgoingMessage* messages, size_t count, uint32_t flags,
                    uint8_t channel);
// After a send that began at `startUs`: flush now, or leave the burst's tail to the next input
// request or the tail flush. The shell tells when the send (with its flush) ended.
void noteSent(TransportCore& core, int64_t startUs);
void sendEnded(TransportCore& core, int64_t endUs);
// Whether the application's request for input sends what it gathered: only when no input waits
// for it. While input waits it is working through a backlog, and what it sends to a connection
// on the way gathers until it finds the queue empty (or the tail flush comes).
bool inputRequestFlushes(const TransportCore& core);
// Every open batch to the outbox, before the shell flushes.
void beginFlush(TransportCore& core);
void closeBatches(TransportCore& core);
void closeBatch(TransportCore& core, Connection& c);
// A data message or batch of them that arrived; false when the intake bound ended c.
bool receiveData(TransportCore& core, Connection& c, const uint8_t* payload, size_t len);
bool handleBatch(TransportCore& core, Connection& c, const uint8_t* d, size_t len);

}  // namespace pwnet
