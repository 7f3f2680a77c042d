// Datagrams outside connections (ping and pong, the connection request and its cookie, refusals)
// and the gate in front of ENet's connection handling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/ban_list.h"
#include "net/cookie.h"
#include "net/reply_limiter.h"

namespace pwnet {

struct Connection;
struct Now;
struct TransportCore;

struct OfflineGuard {
    BanList bans;
    CookieJar cookies;
    ReplyLimiter replies;  // caps on what is answered outside connections
};

enum class Gate { Taken, ToEnet };
// A datagram as it came from the socket. Taken: handled here, or dropped (a connect without a
// valid cookie, or from a banned address); ENet never sees it. A proven connect from the address
// of a held incoming connection replaces that connection before ENet answers it: the shell
// performs the outbox before ENet goes on.
Gate onDatagram(TransportCore& core, const Now& now, uint32_t ip, uint16_t port, const uint8_t* d, size_t len);
void sendConnectRequest(TransportCore& core, const Now& now, Connection& c);
void sendPing(TransportCore& core, const Now& now, uint32_t ip, uint16_t port, bool onlyIfAccepting);

}  // namespace pwnet
