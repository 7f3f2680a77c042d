// The transport's decisions, apart from sockets, threads and waiting. Each entry point takes what
// arrived and the current time; what is to be sent goes to the core's outbox, what the
// application is to receive to its waiting queues. ENet stays the reliability engine: the shell
// (peer_shell.h) runs it and performs the outbox on it. Here: the connection table and its
// timers; the parts each have a header of their own (handshake, offline, intake, send_batch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/message_identifiers.h"
#include "net/packet.h"
#include "net/statistics.h"
#include "net/get_time.h"
#include "net/secure_channel.h"
#include "net/wire.h"

namespace pwnet {

// The times the logic works with, read once per call by the shell (or set by a test).
struct Now {
    int64_t ms = 0;      // monotonic milliseconds
    int64_t us = 0;      // monotonic microseconds
    uint32_t stamp = 0;  // RakNet::GetTime(), the clock that time stamps travel in
};

// ENet's packet flags, as the logic asks for them.
inline constexpr uint32_t kSendReliable = 1;     // ENET_PACKET_FLAG_RELIABLE
inline constexpr uint32_t kSendUnsequenced = 2;  // ENET_PACKET_FLAG_UNSEQUENCED

inline constexpr size_t kChannels = 8;
inline constexpr int kNoLink = -1;  // a link is the index of an ENet peer in its host
inline constexpr int64_t kAttemptMs = 4000;
inline constexpr int64_t kRequestRetryMs = 250;
inline constexpr int64_t kAfterCookieMs = 5000;
inline constexpr int64_t kHandshakeMs = 5000;
inline constexpr int64_t kOccasionalPingMs = 2000;
inline constexpr size_t kMaxEarlyMessages = 256;
// One request to the shell. Bytes live in the outbox's buffer.
struct Action {
    enum Kind : uint8_t {
        kDatagram,             // bytes to `address`, outside ENet
        kLinkSend,             // bytes as one ENet packet on `link`, `channel`, with `value` as flags
        kLinkOpen,             // ENet connect to `address`, `value` (the cookie) as its data
        kLinkDisconnect,       // close `link` with `value` as its data, dropping what it holds back
        kLinkDisconnectLater,  // close `link` with `value` once everything it holds is out
        kLinkDisconnectNow,    // one notice with `value`, then forget `link`
        kLinkReset,            // forget `link` without a word
    };
    explicit Action(Kind k) : kind(k) {}
    Kind kind;
    uint8_t channel = 0;
    int link = kNoLink;
    uint32_t value = 0;
    uint64_t connection = 0;  // kLinkOpen: the attempt, to be told of its link
    SystemAddress address;
    size_t offset = 0, length = 0;
};

struct Outbox {
    std::vector<Action> actions;
    std::vector<uint8_t> bytes;
    // Flush: ENet is to send what it holds now. Tail: one flush within kTailFlushUs.
    bool flushNow = false;
    bool tailFlush = false;

    const uint8_t* data(const Action& a) const { return bytes.data() + a.offset; }
    // Room for `length` bytes of a new action, which the caller fills in.
    uint8_t* add(Action a, size_t length);
    void clear();
};

enum class ConnState {
    Requesting,   // outgoing: waiting for a cookie, no link yet
    Connecting,   // outgoing: ENet connect under way
    HelloWait,    // ENet connected; waiting for the other side's hello
    WelcomeWait,  // outgoing: hello sent, waiting for the server's welcome
    Connected,
};

struct Connection {
    uint64_t id = 0;
    SystemAddress address;
    int link = kNoLink;
    ConnState state = ConnState::Requesting;
    bool outgoing = false;
    int slot = -1;
    uint32_t linkConnectId = 0;  // the connect that made the link (ENet's connectID); a repeat carries it
    int64_t deadlineMs = 0;
    // Outgoing attempt.
    uint32_t requestNonce = 0;
    int64_t nextRequestMs = 0;
    int64_t requestSentMs = 0;
    bool haveCookie = false;
    bool linkAsked = false;  // a kLinkOpen is out for it
    uint32_t cookie = 0;
    uint32_t cookieRttMs = 0;
    std::string password;
    // Learnt in the hello exchange.
    SystemAddress externalId;      // where the remote sees us
    SystemAddress remoteInternal;  // the remote's own idea of its address
    bool secured = false;
    SecureChannel channel;
    // Clock: remote minus local, in RakNet::GetTime() milliseconds.
    bool haveOffset = false;
    int32_t clockOffset = 0;
    std::deque<uint32_t> pingSamples;
    std::deque<std::pair<uint32_t, int32_t>> offsetSamples;  // rtt, offset
    int64_t nextPingMs = 0;
    // Messages that arrived before the handshake allowed them.
    struct Early {
        bool opened;  // an inner message already authenticated, or a frame as it came
        std::vector<uint8_t> bytes;
    };
    std::vector<Early> early;
    // Data messages queued since the last flush, to leave as one ENet packet: entries of
    // (length u16, payload), all on one channel with the same flags.
    std::vector<uint8_t> batch;
    unsigned batchCount = 0;
    uint32_t batchFlags = 0;
    uint8_t batchChannel = 0;
    // Cumulative figures; the shell adds ENet's own counters.
    RakNetStatistics stats{};
};

}  // namespace pwnet

#include "net/handshake.h"
#include "net/intake.h"
#include "net/offline.h"
#include "net/send_batch.h"

namespace pwnet {

struct TransportCore {
    // Settings.
    unsigned short maxConnections = 0;
    unsigned short maxIncoming = 0;
    SystemAddress bound;  // our own address as we tell it
    Handshake handshake;   // handshake.h: settings, keys, where frames are opened
    OfflineGuard offline;  // offline.h: bans, cookies, reply caps
    // Connections, by slot and by link.
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<Connection*> slots;
    std::vector<Connection*> links;
    uint64_t nextConnectionId = 1;
    SystemAddress lastExternal;
    Intake intake;      // intake.h: what waits for the application
    Batching batching;  // send_batch.h: send coalescing
    std::vector<uint8_t> scratch;  // where frameInner builds an inner message before sealing
    Outbox out;
};

// connections.cpp
// A core for `maxConnections` connections over `linkCount` ENet peers, answering as `bound`.
void initCore(TransportCore& core, unsigned short maxConnections, size_t linkCount, SystemAddress bound);
Connection* findByAddress(TransportCore& core, const SystemAddress& a);
Connection* findByLink(TransportCore& core, int link);
// A new connection in `slot` (free), in the table and the slot.
Connection& addConnection(TransportCore& core, const SystemAddress& address, bool outgoing, int slot);
void removeConnection(TransportCore& core, Connection* c);
// Asks the shell to end `link` in the way `kind` names, with `value` as the disconnect data.
void endLink(TransportCore& core, Action::Kind kind, int link, uint32_t value);
int freeSlot(const TransportCore& core);
size_t incomingCount(const TransportCore& core);
// An outgoing attempt: false when there is one to `to` already or no slot is free.
bool openConnection(TransportCore& core, const Now& now, const SystemAddress& to, const char* password,
                    int passwordLength);
// The shell's answer to kLinkOpen: the link it opened, or kNoLink.
void linkOpened(TransportCore& core, const Now& now, uint64_t connection, int link);
// Ends the connection to `to`, with a notice when it was made and `notify` asks for one.
void closeConnection(TransportCore& core, const SystemAddress& to, bool notify);
// Ends every connection: made ones with a notice (after what they hold when `linger`).
void closeAll(TransportCore& core, bool linger);
// Appends the frame of an inner message to `out`: sealed on secured connections. False when the
// channel cannot seal.
bool frameInner(TransportCore& core, Connection& c, uint8_t kind, const uint8_t* body, size_t len,
                std::vector<uint8_t>& out);
void sendInner(TransportCore& core, Connection& c, uint8_t kind, const uint8_t* body, size_t len, uint32_t flags,
               uint8_t channel);
void sendDatagram(TransportCore& core, const SystemAddress& to, const uint8_t* data, size_t len);
void failOutgoing(TransportCore& core, Connection& c, unsigned char id);
void refuseIncoming(TransportCore& core, Connection& c, Reason reason);
// Why a connect from `from` is refused, or kReasonNone: a banned address; a connection of ours
// (an attempt we started) held there; no place left. An incoming connection held there does not
// refuse it: the gate replaces it when the connect comes (offline.cpp).
Reason connectRefusal(TransportCore& core, const Now& now, const SystemAddress& from);

// timers.cpp: attempts, deadlines and pings.
void runTimers(TransportCore& core, const Now& now);

}  // namespace pwnet
