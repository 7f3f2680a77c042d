// Connection life on top of ENet: the hello exchange (addresses, keys, clock), the welcome,
// refusals, message intake and the clock-offset samples.
#include <cstring>

#include "net/transport_core.h"

namespace pwnet {

// Wipes the server's secret key with libsodium's sodium_memzero, which the compiler cannot remove
// as a dead store, so the key does not stay in memory after the Handshake goes.
Handshake::~Handshake() { sodium_memzero(serverSk, sizeof serverSk); }

namespace {
// Server hello layout: frame byte at 0, protocol version at 1, the server's stamp at 2..5, the
// client's address as the server sees it at 6..11, the server's bound address at 12..17, and the
// cipher mask at 18. The server's public key follows only when that mask is nonzero.
constexpr size_t kHelloServerBytes = 1 + 1 + 4 + 6 + 6 + 1;  // frame .. ciphers offered
// Client hello body: the client's stamp at 0..3, the echoed server stamp at 4..7, the server's
// address at 8..13, the client's bound address at 14..19, and the password length at 20. The
// password bytes follow.
constexpr size_t kHelloClientFixed = 4 + 4 + 6 + 6 + 1;      // body without the password
constexpr uint32_t kReliable = kSendReliable;

// Queues a reliable send on c's link. The frame is copied into the room core.out reserves with the
// action, so d may be a stack buffer that is wiped or dropped once this returns.
void linkSend(TransportCore& core, Connection& c, const uint8_t* d, size_t len) {
    Action a{Action::kLinkSend};
    a.link = c.link;
    a.value = kReliable;
    std::memcpy(core.out.add(a, len), d, len);
}

// The four address bytes are taken as they lie, and the port is read through getU16.
SystemAddress readAddress(const uint8_t* p) {
    uint32_t ip;
    std::memcpy(&ip, p, 4);
    return SystemAddress(ip, getU16(p + 4));
}
}  // namespace

static void sendHelloServer(TransportCore& core, const Now& now, Connection& c);
static void handleHelloServer(TransportCore& core, const Now& now, Connection& c, const uint8_t* d, size_t len);
static void handleHelloClient(TransportCore& core, const Now& now, Connection& c, const uint8_t* d, size_t len);
static void becomeConnected(TransportCore& core, const Now& now, Connection& c);
static void handleFrame(TransportCore& core, const Now& now, Connection& c, const uint8_t* d, size_t len);
static void handleInner(TransportCore& core, const Now& now, Connection& c, const uint8_t* d, size_t len);
static bool keepEarly(Connection& c, bool opened, const uint8_t* d, size_t len);
static void noteClockSample(Connection& c, uint32_t rtt, int32_t offset);

// An outgoing connection already owns its link, so its connect only moves it on to wait for the
// server's hello. A link with no connection is a new incoming one: it is refused or given a
// connection, and the server hello is sent at once.
void onLinkConnect(TransportCore& core, const Now& now, int link, const SystemAddress& from, uint32_t connectId) {
    if (Connection* c = findByLink(core, link)) {
        if (c->outgoing && c->state == ConnState::Connecting)
            c->state = ConnState::HelloWait;
        return;
    }
    // Bounds the index before core.links[link] is written below.
    if (link < 0 || static_cast<size_t>(link) >= core.links.size())
        return;
    // The gate (onDatagram) has already replaced an incoming connection held at `from` when this
    // connect proved a restart there; one still held means the connect proved nothing new.
    Reason refuse = connectRefusal(core, now, from);
    // A second connection from an address that already has one is refused as already connected.
    if (refuse == kReasonNone && findByAddress(core, from))
        refuse = kReasonAlready;
    if (refuse == kReasonNone && intakeCrowded(core, from))
        refuse = kReasonFull;  // the application is behind on what waits
    // No Connection is made for a refusal. The reason travels in the disconnect data, and the
    // remote's onLinkDisconnect turns it into a message id.
    if (refuse != kReasonNone) {
        endLink(core, Action::kLinkDisconnect, link, disconnectData(refuse));
        return;
    }
    Connection& c = addConnection(core, from, false, freeSlot(core));
    c.link = link;
    c.linkConnectId = connectId;
    c.state = ConnState::HelloWait;
    // If the hello exchange is not done by now.ms + kHandshakeMs, that deadline is what ends it.
    c.deadlineMs = now.ms + kHandshakeMs;
    core.links[link] = &c;
    sendHelloServer(core, now, c);
}

// A connected peer gets a graceful-or-lost notice on its slot. An outgoing attempt gets the
// refusal reason mapped to an id, with slot -1. An incoming connection that never finished is
// removed without any notice.
void onLinkDisconnect(TransportCore& core, int link, uint32_t data) {
    Connection* c = findByLink(core, link);
    if (!c)
        return;
    const Reason reason = reasonOf(data);
    if (c->state == ConnState::Connected) {
        deliver(core, reason == kReasonGraceful ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST, c->address,
                c->slot);
    } else if (c->outgoing) {
        unsigned char id = ID_CONNECTION_ATTEMPT_FAILED;
        switch (reason) {
        case kReasonBanned: id = ID_CONNECTION_BANNED; break;
        case kReasonFull: id = ID_NO_FREE_INCOMING_CONNECTIONS; break;
        case kReasonPassword: id = ID_INVALID_PASSWORD; break;
        case kReasonAlready: id = ID_ALREADY_CONNECTED; break;
        default: break;
        }
        deliver(core, id, c->address, -1);
    }
    removeConnection(core, c);
}

// Holds a frame that came before the connection could read it, up to kMaxEarlyMessages, and
// returns false once full. `opened` marks an already decrypted inner message, so its replay goes
// to handleInner rather than handleFrame.
bool keepEarly(Connection& c, bool opened, const uint8_t* d, size_t len) {
    if (c.early.size() >= kMaxEarlyMessages)
        return false;
    c.early.push_back(Connection::Early{opened, std::vector<uint8_t>(d, d + len)});
    return true;
}

void onLinkReceive(TransportCore& core, const Now& now, int link, const uint8_t* d, size_t len) {
    Connection* c = findByLink(core, link);
    if (!c || len == 0)
        return;
    // While waiting for a hello, only the peer's hello is read. Anything else is held, and
    // overflowing that hold fails the attempt or refuses the peer.
    if (c->state == ConnState::HelloWait) {
        if (c->outgoing && d[0] == kFrameHelloServer) {
            handleHelloServer(core, now, *c, d, len);
        } else if (!c->outgoing && d[0] == kFrameHelloClient) {
            handleHelloClient(core, now, *c, d, len);
        } else if (!keepEarly(*c, false, d, len)) {
            if (c->outgoing)
                failOutgoing(core, *c, ID_CONNECTION_ATTEMPT_FAILED);
            else
                refuseIncoming(core, *c, kReasonProtocol);
        }
        return;
    }
    // Frames in any other state, such as Connecting, are dropped.
    if (c->state == ConnState::WelcomeWait || c->state == ConnState::Connected)
        handleFrame(core, now, *c, d, len);
}

void sendHelloServer(TransportCore& core, const Now& now, Connection& c) {
    uint8_t hello[kHelloServerBytes + kPublicKeyBytes];
    hello[0] = kFrameHelloServer;
    hello[1] = kProtocolVersion;
    putU32(hello + 2, now.stamp);
    putAddress(hello + 6, c.address.binaryAddress, c.address.port);
    SystemAddress mine = core.bound;
    putAddress(hello + 12, mine.binaryAddress, mine.port);
    // A zero mask tells the client both that the link is plain and that no public key follows.
    hello[18] = core.handshake.securityOn ? core.handshake.ciphers : 0;  // the ciphers on offer; none: plain
    size_t len = kHelloServerBytes;
    if (core.handshake.securityOn) {
        std::memcpy(hello + kHelloServerBytes, core.handshake.serverPk, kPublicKeyBytes);
        len += kPublicKeyBytes;
    }
    linkSend(core, c, hello, len);
}

void handleHelloServer(TransportCore& core, const Now& now, Connection& c, const uint8_t* d, size_t len) {
    // The length must be exactly 19 bytes, or 19 plus the key when a cipher mask is given, so a
    // truncated key is rejected before it is read.
    if (len < kHelloServerBytes || d[1] != kProtocolVersion ||
        len != kHelloServerBytes + (d[18] ? kPublicKeyBytes : 0)) {
        failOutgoing(core, c, ID_CONNECTION_ATTEMPT_FAILED);
        return;
    }
    // Not authenticated, but a forged offer can only move the choice between sound ciphers.
    const uint8_t cipher = d[18] ? chooseCipher(d[18], core.handshake.ciphers) : 0;
    if (d[18] && !cipher) {
        failOutgoing(core, c, ID_CONNECTION_ATTEMPT_FAILED);
        return;
    }
    const uint32_t serverTime = getU32(d + 2);
    c.externalId = readAddress(d + 6);
    c.remoteInternal = readAddress(d + 12);
    c.secured = cipher != 0;
    uint8_t clientPk[kPublicKeyBytes], clientSk[kSecretKeyBytes];
    if (c.secured) {
        // A fresh key pair is made per connection, and its secret half is wiped as soon as the
        // channel keys are derived.
        crypto_kx_keypair(clientPk, clientSk);
        bool ok = c.channel.deriveClient(cipher, clientPk, clientSk, d + kHelloServerBytes);
        sodium_memzero(clientSk, sizeof clientSk);
        if (!ok) {
            failOutgoing(core, c, ID_CONNECTION_ATTEMPT_FAILED);
            return;
        }
    }
    // Records this host's own address as the remote reported it.
    core.lastExternal = c.externalId;
    // Remote clock minus ours, with the round trip measured by the cookie exchange.
    noteClockSample(c, c.cookieRttMs, static_cast<int32_t>(serverTime + c.cookieRttMs / 2 - now.stamp));

    const size_t pwLen = c.password.size();
    uint8_t body[kHelloClientFixed + 255];
    putU32(body, now.stamp);
    // The server's stamp is echoed back so the server can measure the round trip as its now minus
    // this value.
    putU32(body + 4, serverTime);
    putAddress(body + 8, c.address.binaryAddress, c.address.port);
    putAddress(body + 14, core.bound.binaryAddress, core.bound.port);
    // The password length is carried in a single byte.
    body[20] = static_cast<uint8_t>(pwLen);
    std::memcpy(body + kHelloClientFixed, c.password.data(), pwLen);
    const size_t bodyLen = kHelloClientFixed + pwLen;

    uint8_t hello[2 + kPublicKeyBytes + kSealOverhead + sizeof body];
    hello[0] = kFrameHelloClient;
    hello[1] = cipher;
    size_t helloLen;
    if (c.secured) {
        // Sealed with the frame and the cipher as associated data.
        std::memcpy(hello + 2, clientPk, kPublicKeyBytes);
        // Bytes 0..1 (frame and cipher) are the associated data, and the server opens with the
        // same two bytes. Altering the chosen cipher in transit therefore makes opening fail.
        if (!c.channel.seal(hello, 2, body, bodyLen, hello + 2 + kPublicKeyBytes)) {
            sodium_memzero(body, sizeof body);
            failOutgoing(core, c, ID_CONNECTION_ATTEMPT_FAILED);
            return;
        }
        helloLen = 2 + kPublicKeyBytes + kSealOverhead + bodyLen;
    } else {
        std::memcpy(hello + 2, body, bodyLen);
        helloLen = 2 + bodyLen;
    }
    // Both buffers held the password in clear text, so each is wiped after use.
    sodium_memzero(body, sizeof body);
    linkSend(core, c, hello, helloLen);
    sodium_memzero(hello, sizeof hello);
    // The client now waits for the server's welcome. Frames from here on go through handleFrame.
    c.state = ConnState::WelcomeWait;
    // Frames of the server that overtook its hello (other channels) can be read now.
    auto early = std::move(c.early);
    c.early.clear();
    const uint64_t id = c.id;
    const SystemAddress address = c.address;
    for (auto& e : early) {
        // A replayed frame can get the connection removed (a failed attempt, or an intake
        // overflow), leaving c dangling. The lookup by address and id stops the loop before c is
        // touched again.
        Connection* still = findByAddress(core, address);
        if (!still || still->id != id)
            return;
        handleFrame(core, now, c, e.bytes.data(), e.bytes.size());
    }
}

void handleHelloClient(TransportCore& core, const Now& now, Connection& c, const uint8_t* d, size_t len) {
    // A secured server takes one of the ciphers it offered, a plain one nothing but 0.
    const uint8_t cipher = len >= 2 ? d[1] : 0xFF;
    // A secured server takes exactly one of the two known cipher values, and only if its offer
    // mask includes it. A byte with several bits set is refused.
    const bool offered = core.handshake.securityOn ? (cipher == kCipherChaCha20Poly1305 || cipher == kCipherAes256Gcm) &&
                                               (cipher & core.handshake.ciphers)
                                    : cipher == 0;
    if (!offered) {
        refuseIncoming(core, c, kReasonProtocol);
        return;
    }
    uint8_t body[kHelloClientFixed + 255];
    size_t bodyLen;
    if (core.handshake.securityOn) {
        const size_t head = 2 + kPublicKeyBytes;
        // The sealed body must hold at least the fixed part and no more than a 255-byte password.
        // The client's public key sits at d+2.
        if (len < head + kSealOverhead + kHelloClientFixed || len > head + kSealOverhead + sizeof body ||
            !c.channel.deriveServer(cipher, core.handshake.serverPk, core.handshake.serverSk, d + 2)) {
            refuseIncoming(core, c, kReasonProtocol);
            return;
        }
        // Plain example: a 4-byte password gives len = 2 + 21 + 4 = 27 and bodyLen = 25, so
        // body[20] must read 4.
        bodyLen = len - head - kSealOverhead;
        if (c.channel.open(d, 2, d + head, len - head, body) != SecureChannel::Open::Ok) {
            refuseIncoming(core, c, kReasonProtocol);
            return;
        }
        c.secured = true;
    } else {
        if (len < 2 + kHelloClientFixed || len > 2 + sizeof body) {
            refuseIncoming(core, c, kReasonProtocol);
            return;
        }
        bodyLen = len - 2;
        std::memcpy(body, d + 2, bodyLen);
    }
    const size_t pwLen = body[20];
    if (bodyLen != kHelloClientFixed + pwLen) {
        refuseIncoming(core, c, kReasonProtocol);
        return;
    }
    // Lengths are compared first, so sodium_memcmp only compares equal lengths, in constant time.
    // An empty password matches only an empty configured one.
    if (pwLen != core.handshake.incomingPassword.size() ||
        (pwLen && sodium_memcmp(body + kHelloClientFixed, core.handshake.incomingPassword.data(), pwLen) != 0)) {
        refuseIncoming(core, c, kReasonPassword);
        return;
    }
    const uint32_t clientTime = getU32(body), echoed = getU32(body + 4);
    c.externalId = readAddress(body + 8);
    c.remoteInternal = readAddress(body + 14);
    core.lastExternal = c.externalId;
    // Unsigned subtraction: an echoed stamp later than now wraps to a huge value, which the 60000
    // test drops along with any round trip of a minute or more.
    const uint32_t rtt = now.stamp - echoed;
    if (rtt < 60000)
        noteClockSample(c, rtt, static_cast<int32_t>(clientTime + rtt / 2 - now.stamp));
    // The server is connected as soon as the client's hello checks out, while the client waits for
    // the welcome.
    becomeConnected(core, now, c);
}

void becomeConnected(TransportCore& core, const Now& now, Connection& c) {
    c.state = ConnState::Connected;
    c.stats.connectionStartTime = now.stamp;
    if (!c.outgoing) {
        // The welcome is sent before the application hears of the connection. It is an empty inner
        // message, which the client accepts only at length 1.
        sendInner(core, c, kInnerWelcome, nullptr, 0, kReliable, 0);
        deliver(core, ID_NEW_INCOMING_CONNECTION, c.address, c.slot);
    } else {
        deliver(core, ID_CONNECTION_REQUEST_ACCEPTED, c.address, c.slot);
    }
    // The first time ping goes out at once, and the next is due after kOccasionalPingMs.
    sendTimePing(core, now, c);
    c.nextPingMs = now.ms + kOccasionalPingMs;
    auto early = std::move(c.early);
    c.early.clear();
    const uint64_t id = c.id;
    const SystemAddress address = c.address;
    for (auto& e : early) {
        Connection* still = findByAddress(core, address);
        if (!still || still->id != id)
            return;
        // Opened entries were already decrypted in handleInner before the connection was made, so
        // they skip handleFrame to avoid being opened twice.
        if (e.opened)
            handleInner(core, now, c, e.bytes.data(), e.bytes.size());
        else
            handleFrame(core, now, c, e.bytes.data(), e.bytes.size());
    }
}

void handleFrame(TransportCore& core, const Now& now, Connection& c, const uint8_t* d, size_t len) {
    // On a plain link, only type bytes from kInnerWelcome through kInnerBatch are passed on.
    // Anything else is dropped without notice.
    if (!c.secured) {
        if (d[0] >= kInnerWelcome && d[0] <= kInnerBatch)
            handleInner(core, now, c, d, len);
        return;
    }
    // The smallest sealed frame is the frame byte, the seal overhead and one plaintext byte for
    // the inner type.
    if (d[0] != kFrameSealed || len < 1 + kSealOverhead + 1) {
        // Clear text on a secured connection is a forgery.
        if (c.state == ConnState::Connected) {
            const uint8_t id = ID_MODIFIED_PACKET;
            deliverCounted(core, c, newPacket(core, c.address, c.slot, &id, 1));
        }
        return;
    }
    // One buffer serves the common case; a nested call (early messages replayed while a
    // welcome is handled) gets its own.
    const size_t plainLen = len - 1 - kSealOverhead;
    std::vector<uint8_t> nested;
    uint8_t* plain;
    // While a frame is being handled, becomeConnected can replay held frames through here. Reusing
    // openBuffer then could resize it or overwrite the outer plaintext still in use, so nested
    // calls get their own buffer.
    if (core.handshake.openDepth == 0) {
        if (core.handshake.openBuffer.size() < plainLen)
            core.handshake.openBuffer.resize(plainLen);
        plain = core.handshake.openBuffer.data();
    } else {
        nested.resize(plainLen);
        plain = nested.data();
    }
    ++core.handshake.openDepth;
    // The frame byte is the associated data.
    switch (c.channel.open(d, 1, d + 1, len - 1, plain)) {
    case SecureChannel::Open::Ok:
        handleInner(core, now, c, plain, plainLen);
        break;
    case SecureChannel::Open::Forged: {
        const uint8_t id = ID_MODIFIED_PACKET;
        // The notice is counted and can overflow the intake, which closes c. Before Connected it
        // carries slot -1.
        deliverCounted(core, c, newPacket(core, c.address, c.state == ConnState::Connected ? c.slot : -1, &id, 1));
        break;
    }
    // Replays are dropped without notice.
    case SecureChannel::Open::Replayed:
        break;
    }
    --core.handshake.openDepth;
}

void handleInner(TransportCore& core, const Now& now, Connection& c, const uint8_t* d, size_t len) {
    switch (d[0]) {
    case kInnerWelcome:
        // Only an outgoing connection waiting for it accepts an empty welcome. A repeat, or one
        // sent to a server, is ignored.
        if (c.outgoing && c.state == ConnState::WelcomeWait && len == 1)
            becomeConnected(core, now, c);
        return;
    case kInnerData:
    case kInnerBatch:
        if (len < 2)
            return;
        // Data that outruns the welcome is held as already opened. A full hold fails the attempt.
        if (c.state != ConnState::Connected) {
            if (!keepEarly(c, true, d, len))
                failOutgoing(core, c, ID_CONNECTION_ATTEMPT_FAILED);
            return;
        }
        if (d[0] == kInnerData)
            receiveData(core, c, d + 1, len - 1);
        else
            handleBatch(core, c, d + 1, len - 1);
        return;
    case kInnerTimePing: {
        if (len != 5)
            return;
        // The pong echoes the ping's stamp and adds ours: 8 bytes plus the type byte, matching the
        // length check of 9 below.
        uint8_t pong[8];
        std::memcpy(pong, d + 1, 4);
        putU32(pong + 4, now.stamp);
        sendInner(core, c, kInnerTimePong, pong, sizeof pong, kSendUnsequenced, 0);
        return;
    }
    case kInnerTimePong: {
        if (len != 9)
            return;
        const uint32_t rtt = now.stamp - getU32(d + 1);
        if (rtt >= 60000)
            return;
        // Keeps the last five round trips.
        c.pingSamples.push_back(rtt);
        if (c.pingSamples.size() > 5)
            c.pingSamples.pop_front();
        // Example: remote stamp 10050, rtt 40, now 1020 gives 10050 + 20 − 1020 = 9030, so the
        // remote clock reads 9030 ahead of ours.
        noteClockSample(c, rtt, static_cast<int32_t>(getU32(d + 5) + rtt / 2 - now.stamp));
        return;
    }
    default:
        return;
    }
}

void sendTimePing(TransportCore& core, const Now& now, Connection& c) {
    uint8_t body[4];
    putU32(body, now.stamp);
    sendInner(core, c, kInnerTimePing, body, sizeof body, kSendUnsequenced, 0);
}

// Keeps the last eight samples. The offset is taken from the one with the shortest round trip, and
// with `<=` a tie goes to the newest. Example: samples (50, 7), (30, 9) and (30, 4) give 4.
void noteClockSample(Connection& c, uint32_t rtt, int32_t offset) {
    c.offsetSamples.emplace_back(rtt, offset);
    if (c.offsetSamples.size() > 8)
        c.offsetSamples.pop_front();
    // The sample with the shortest round trip has the smallest error.
    auto best = c.offsetSamples.front();
    for (const auto& s : c.offsetSamples)
        if (s.first <= best.first)
            best = s;
    c.clockOffset = best.second;
    c.haveOffset = true;
}

}  // namespace pwnet
