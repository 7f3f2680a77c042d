// The transport's decisions, apart from sockets, threads and waiting: cookies, the hello
// exchange, cipher choice, the secure channel, offline datagrams, batching, intake bounds and
// reply caps. Each entry point takes what arrived and the current time; what is to be sent goes
// to the core's outbox, what the application is to receive to its waiting queues. ENet stays
// the reliability engine: the shell (peer_shell.h) runs it and performs the outbox on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/ban_list.h"
#include "net/cookie.h"
#include "net/message_identifiers.h"
#include "net/packet.h"
#include "net/statistics.h"
#include "net/get_time.h"
#include "net/reply_limiter.h"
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
inline constexpr int64_t kBurstGapUs = 10;    // a send this soon after the last one joins it
inline constexpr int64_t kTailFlushUs = 100;  // the longest a coalesced send waits
// Largest batch: with the sealing and ENet's headers it still fits one 1400-byte datagram.
inline constexpr size_t kBatchBytes = 1300;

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

// Packets from one remote address (or from outside connections) that wait for the application,
// in the order they came. Counted entries (data, forgery notices) are held to the bounds; the
// events of a connection's life are not, and stay in their place when counted ones are dropped.
struct Waiting {
    struct Entry {
        Packet* packet;
        bool counted;
    };
    SystemAddress address;
    bool unconnected = false;  // pings and pongs from outside connections, from any address
    std::deque<Entry> entries;
    size_t counted = 0;
    size_t bytes = 0;  // payload bytes of the counted entries
};

struct TransportCore {
    TransportCore() = default;
    TransportCore(const TransportCore&) = delete;
    TransportCore& operator=(const TransportCore&) = delete;
    ~TransportCore();

    // Settings.
    unsigned short maxConnections = 0;
    unsigned short maxIncoming = 0;
    bool securityOn = false;
    uint8_t ciphers = kCipherChaCha20Poly1305;  // offered as a server, chosen from as a client
    uint8_t serverPk[kPublicKeyBytes] = {};
    uint8_t serverSk[kSecretKeyBytes] = {};
    std::string incomingPassword;
    bool occasionalPing = false;
    SystemAddress bound;  // our own address as we tell it
    BanList bans;
    CookieJar cookies;
    ReplyLimiter replies;
    // Connections, by slot and by link.
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<Connection*> slots;
    std::vector<Connection*> links;
    uint64_t nextConnectionId = 1;
    SystemAddress lastExternal;
    // Queues with packets, in turn order: takeWaiting takes from the front one and puts it last.
    std::deque<std::unique_ptr<Waiting>> waiting;
    size_t waitingEntries = 0;  // every entry of every queue
    size_t waitingCounted = 0;  // counted entries of the connections' queues
    size_t waitingBytes = 0;
    uint64_t unconnectedDropped = 0;
    // Send coalescing: whether some connection has a batch open, whether a full one or a message
    // too large for one went out since the last flush, and when the last send returned.
    bool batchesOpen = false;
    bool flushDue = false;
    int64_t lastSendEndUs = 0;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> openBuffer;
    int openDepth = 0;
    std::vector<Packet*> sparePackets;  // small blocks for reuse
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
// Ends an incoming connection whose address a new, proven connect came from: reported as lost
// when it was made, its link forgotten without a word.
void replaceIncoming(TransportCore& core, Connection& c);
// Why a connect from `from` is refused, or kReasonNone: a banned address; a connection of ours
// (an attempt we started) held there; no place left. An incoming connection held there does not
// refuse it: the new one replaces it and takes its place.
Reason connectRefusal(TransportCore& core, const Now& now, const SystemAddress& from);

// offline.cpp: datagrams outside connections, and the gate in front of ENet.
enum class Gate { Taken, ToEnet };
// A datagram as it came from the socket. Taken: handled here, or dropped (a connect without a
// valid cookie, or from a banned address); ENet never sees it. A proven connect from the address
// of a held incoming connection replaces that connection before ENet answers it: the shell
// performs the outbox before ENet goes on.
Gate onDatagram(TransportCore& core, const Now& now, uint32_t ip, uint16_t port, const uint8_t* d, size_t len);
void sendConnectRequest(TransportCore& core, const Now& now, Connection& c);
void sendPing(TransportCore& core, const Now& now, uint32_t ip, uint16_t port, bool onlyIfAccepting);

// handshake.cpp: a connection's life on top of an ENet link.
// connectId: the identifier the link's connect carried, by which a repeat of it is known.
void onLinkConnect(TransportCore& core, const Now& now, int link, const SystemAddress& from, uint32_t connectId);
void onLinkDisconnect(TransportCore& core, int link, uint32_t data);
void onLinkReceive(TransportCore& core, const Now& now, int link, const uint8_t* d, size_t len);
void sendTimePing(TransportCore& core, const Now& now, Connection& c);

// timers.cpp: attempts, deadlines and pings.
void runTimers(TransportCore& core, const Now& now);

// send_batch.cpp: data messages out and in.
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
// Every open batch to the outbox, before the shell flushes.
void beginFlush(TransportCore& core);
void closeBatches(TransportCore& core);
void closeBatch(TransportCore& core, Connection& c);
// A data message or batch of them that arrived; false when the intake bound ended c.
bool receiveData(TransportCore& core, Connection& c, const uint8_t* payload, size_t len);
bool handleBatch(TransportCore& core, Connection& c, const uint8_t* d, size_t len);

// intake.cpp: what waits for the application.
// An event of the connection life at `from`: behind everything waiting from there, never refused.
void deliver(TransportCore& core, unsigned char id, const SystemAddress& from, int slot);
// A packet of connection c, held to the bounds: past them c is closed and removed, and the
// packet dropped; false then.
bool deliverCounted(TransportCore& core, Connection& c, Packet* p);
// A ping or pong from outside connections: dropped and counted past the cap.
void deliverUnconnected(TransportCore& core, const SystemAddress& from, int slot, const uint8_t* data, size_t len);
// Whether a new incoming connection from `from` must wait: its address, or the whole peer, has
// as many packets waiting as the bound.
bool intakeCrowded(const TransportCore& core, const SystemAddress& from);
// The next packet in turn, or null.
Packet* takeWaiting(TransportCore& core);
void dropWaiting(TransportCore& core);

// A packet record followed by its bytes, in one block that releasePacket takes back. Blocks of
// small packets are kept for reuse: a burst of small messages would otherwise go through the
// allocator's slow path for each one.
Packet* newPacket(TransportCore& core, const SystemAddress& from, int slot, const uint8_t* data, size_t len);
void releasePacket(TransportCore& core, Packet* p);
inline constexpr size_t kSmallPacketBytes = 232;  // a small block's room for bytes
inline constexpr size_t kSparePackets = 1024;

}  // namespace pwnet
