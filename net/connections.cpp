// The connection table and what every part of the logic sends through: inner messages on a
// link, datagrams outside connections, and the ends of connections.
#include <cstdlib>
#include <cstring>

#include "net/transport_core.h"

namespace pwnet {

// Appends an action with room for `length` bytes and returns where to write them. The pointer
// stays valid only until `bytes` grows again.
uint8_t* Outbox::add(Action a, size_t length) {
    a.offset = bytes.size();
    a.length = length;
    actions.push_back(a);
    bytes.resize(bytes.size() + length);
    return bytes.data() + a.offset;
}

void Outbox::clear() {
    actions.clear();
    bytes.clear();
    flushNow = false;
    tailFlush = false;
}

void initCore(TransportCore& core, unsigned short maxConnections, size_t linkCount, SystemAddress bound) {
    core.maxConnections = maxConnections;
    // Slots bound how many connections exist at once, and links map a link number back to its
    // connection. Both start empty.
    core.slots.assign(maxConnections, nullptr);
    core.links.assign(linkCount, nullptr);
    core.bound = bound;
}

Connection* findByAddress(TransportCore& core, const SystemAddress& a) {
    for (auto& c : core.connections)
        if (c->address == a)
            return c.get();
    return nullptr;
}

Connection* findByLink(TransportCore& core, int link) {
    if (link < 0 || static_cast<size_t>(link) >= core.links.size())
        return nullptr;
    return core.links[link];
}

// slot must be a free index below maxConnections, as freeSlot gives. The Connection lives in
// `connections` through a unique_ptr, and the raw pointers in slots and links stay valid while it
// does.
Connection& addConnection(TransportCore& core, const SystemAddress& address, bool outgoing, int slot) {
    auto conn = std::make_unique<Connection>();
    Connection& c = *conn;
    c.id = core.nextConnectionId++;
    c.address = address;
    c.outgoing = outgoing;
    c.slot = slot;
    core.slots[slot] = &c;
    core.connections.push_back(std::move(conn));
    return c;
}

void removeConnection(TransportCore& core, Connection* c) {
    // A table entry is cleared only while it still points at c, so an index already reused by
    // another connection is left alone.
    if (c->link != kNoLink && core.links[c->link] == c)
        core.links[c->link] = nullptr;
    c->link = kNoLink;
    if (c->slot >= 0 && static_cast<size_t>(c->slot) < core.slots.size() && core.slots[c->slot] == c)
        core.slots[c->slot] = nullptr;
    for (auto it = core.connections.begin(); it != core.connections.end(); ++it) {
        if (it->get() == c) {
            // Erasing destroys the Connection, so c must not be used after this call.
            core.connections.erase(it);
            return;
        }
    }
}

Reason connectRefusal(TransportCore& core, const Now& now, const SystemAddress& from) {
    // Checks run in this order: a ban wins over everything. An outgoing connection to the same
    // address gives kReasonAlready. The capacity limits apply only to an address with no
    // connection, so an incoming connection already held passes.
    const Connection* held = findByAddress(core, from);
    if (core.offline.bans.matches(from.binaryAddress, now.ms))
        return kReasonBanned;
    if (held && held->outgoing)
        return kReasonAlready;
    if (!held && (incomingCount(core) >= core.maxIncoming || freeSlot(core) < 0))
        return kReasonFull;
    return kReasonNone;
}

int freeSlot(const TransportCore& core) {
    for (size_t i = 0; i < core.slots.size(); ++i)
        if (!core.slots[i])
            return static_cast<int>(i);
    return -1;
}

size_t incomingCount(const TransportCore& core) {
    size_t n = 0;
    for (const auto& c : core.connections)
        if (!c->outgoing)
            ++n;
    return n;
}

bool openConnection(TransportCore& core, const Now& now, const SystemAddress& to, const char* password,
                    int passwordLength) {
    // Only one connection per address, in either direction.
    if (findByAddress(core, to))
        return false;
    const int slot = freeSlot(core);
    if (slot < 0)
        return false;
    Connection& c = addConnection(core, to, true, slot);
    c.state = ConnState::Requesting;
    c.requestNonce = randombytes_random();
    c.deadlineMs = now.ms + kAttemptMs;
    if (password && passwordLength > 0)
        c.password.assign(password, passwordLength > 255 ? 255 : passwordLength);
    sendConnectRequest(core, now, c);
    return true;
}

void linkOpened(TransportCore& core, const Now& now, uint64_t connection, int link) {
    Connection* c = nullptr;
    // The connection is found by id, so a link opened for a connection that was closed meanwhile
    // is ignored.
    for (auto& k : core.connections)
        if (k->id == connection)
            c = k.get();
    if (!c || c->state != ConnState::Requesting)
        return;
    // An out-of-range link, or one another connection already holds, ends the attempt as failed.
    if (link == kNoLink || static_cast<size_t>(link) >= core.links.size() || core.links[link]) {
        failOutgoing(core, *c, ID_CONNECTION_ATTEMPT_FAILED);
        return;
    }
    c->link = link;
    core.links[link] = c;
    c->state = ConnState::Connecting;
    // The deadline is raised to now plus kAfterCookieMs when it is earlier, and never shortened.
    if (c->deadlineMs < now.ms + kAfterCookieMs)
        c->deadlineMs = now.ms + kAfterCookieMs;
}

// A link end is an action with no payload bytes. value carries the disconnect data or 0.
void endLink(TransportCore& core, Action::Kind kind, int link, uint32_t value) {
    Action a{kind};
    a.link = link;
    a.value = value;
    core.out.add(a, 0);
}

void closeConnection(TransportCore& core, const SystemAddress& to, bool notify) {
    Connection* c = findByAddress(core, to);
    if (!c)
        return;
    if (c->link != kNoLink) {
        closeBatch(core, *c);
        // A connected peer that is to be told gets a graceful notice after its pending data;
        // anything else is reset at once.
        if (notify && c->state == ConnState::Connected)
            endLink(core, Action::kLinkDisconnectLater, c->link, disconnectData(kReasonGraceful));
        else
            endLink(core, Action::kLinkReset, c->link, 0);
    }
    removeConnection(core, c);
    // The flush request makes settle carry out the ends and flush at once rather than waiting.
    core.out.flushNow = true;
}

void closeAll(TransportCore& core, bool linger) {
    closeBatches(core);
    for (auto& c : core.connections) {
        if (c->link == kNoLink)
            continue;
        if (c->state == ConnState::Connected)
            endLink(core, linger ? Action::kLinkDisconnectLater : Action::kLinkDisconnectNow, c->link,
                       disconnectData(kReasonGraceful));
        else
            endLink(core, Action::kLinkReset, c->link, 0);
    }
    // The tables are emptied directly, not through removeConnection, after every link end has been
    // queued.
    core.connections.clear();
    core.slots.assign(core.slots.size(), nullptr);
    core.links.assign(core.links.size(), nullptr);
}

// Appends one inner message to `out`. Plain, it is the kind byte then the body. Secured, it is
// kFrameSealed followed by the sealed kind and body, and seal is given that one frame byte as its
// header. A 10-byte body takes 11 bytes plain and 1 + kSealOverhead + 11 sealed.
bool frameInner(TransportCore& core, Connection& c, uint8_t kind, const uint8_t* body, size_t len,
                std::vector<uint8_t>& out) {
    const size_t at = out.size();
    if (!c.secured) {
        out.resize(at + 1 + len);
        out[at] = kind;
        if (len)
            std::memcpy(out.data() + at + 1, body, len);
        return true;
    }
    // The plaintext is built in the shared scratch buffer so that `out` receives only sealed
    // bytes.
    core.scratch.resize(1 + len);
    core.scratch[0] = kind;
    if (len)
        std::memcpy(core.scratch.data() + 1, body, len);
    out.resize(at + 1 + kSealOverhead + 1 + len);
    out[at] = kFrameSealed;
    if (!c.channel.seal(out.data() + at, 1, core.scratch.data(), core.scratch.size(), out.data() + at + 1)) {
        // On failure `out` returns to its old size, leaving no partial frame.
        out.resize(at);
        return false;
    }
    return true;
}

void sendInner(TransportCore& core, Connection& c, uint8_t kind, const uint8_t* body, size_t len, uint32_t flags,
               uint8_t channel) {
    // Without a link the message is dropped silently.
    if (c.link == kNoLink)
        return;
    Outbox& out = core.out;
    const size_t at = out.bytes.size();
    // The frame is written straight into the outbox bytes, and the action records where it began
    // and its length. A frame that fails to seal adds no action.
    if (!frameInner(core, c, kind, body, len, out.bytes))
        return;
    Action a{Action::kLinkSend};
    a.link = c.link;
    a.channel = channel;
    a.value = flags;
    a.offset = at;
    a.length = out.bytes.size() - at;
    out.actions.push_back(a);
}

void sendDatagram(TransportCore& core, const SystemAddress& to, const uint8_t* data, size_t len) {
    Action a{Action::kDatagram};
    a.address = to;
    std::memcpy(core.out.add(a, len), data, len);
}

void failOutgoing(TransportCore& core, Connection& c, unsigned char id) {
    if (c.link != kNoLink)
        endLink(core, Action::kLinkReset, c.link, 0);
    // The failure is delivered with c's address before removal destroys c.
    deliver(core, id, c.address, -1);
    removeConnection(core, &c);
}

void refuseIncoming(TransportCore& core, Connection& c, Reason reason) {
    if (c.link != kNoLink)
        endLink(core, Action::kLinkDisconnect, c.link, disconnectData(reason));
    removeConnection(core, &c);
}

}  // namespace pwnet
