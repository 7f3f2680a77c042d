/*
 * Simulates a server and any number of client transport cores talking over an in-memory network on
 * a clock only the test moves. carry empties a core's outbox and turns each action into Events in
 * events_, ordered by due time and then by scheduling order. deliver hands a due Event to the
 * receiving core, or plays ENet's connect, VERIFY and acknowledgement steps on a Link. pump
 * alternates the two until nothing moves at the current time, and advance steps the clock, running
 * every core's timers before each pump. Each client and direction draws from its own seeded
 * generator, so losses and delays repeat for a given seed.
 */
#include "tests/support/core_pair.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "tests/support/offline_datagrams.h"
#include "tests/support/udp_socket.h"

namespace support {

namespace {
SystemAddress loopback(uint16_t port) { return SystemAddress(support::udp::loopback(), port); }
// Indices into Link::end, open and up: slot 0 is the client's end, slot 1 the server's.
constexpr int kClientEnd = 0, kServerEnd = 1;
// The extra slot of lastReliableUs, so ENet's own commands queue behind reliable data like one
// more channel.
constexpr uint8_t kEnetOwn = pwnet::kChannels;  // ENet's own commands (VERIFY, its acknowledgement, disconnects)
}  // namespace

CorePair::CorePair(bool secured, uint8_t clientCiphers, uint64_t seed)
    : CorePair(secured, loopback(40002), seed) {
    if (clientCiphers)
        client.handshake.ciphers = clientCiphers;
    // Stored only after delegation, so initClient(0) in the delegated constructor used the local
    // ciphers and the first client is set directly above; later initClient calls from addClient
    // and restartClient read this field.
    clientCiphers_ = clientCiphers;
}

// clients_ is declared before `client`, so newClient has pushed the first core before the
// reference binds to it.
CorePair::CorePair(bool secured, const SystemAddress& clientAddr, uint64_t seed)
    : client(newClient(clientAddr)), serverAddress(loopback(40001)), clientAddress(clientAddr), seed_(seed) {
    if (sodium_init() < 0)
        std::abort();
    startUs_ = 1'000'000'000;
    startStamp_ = 5000;
    setClock(startUs_);
    pwnet::initCore(server, 4, kServerLinks, serverAddress);
    server.maxIncoming = 4;
    server.handshake.ciphers = pwnet::localCiphers();
    if (secured) {
        crypto_kx_keypair(server.handshake.serverPk, server.handshake.serverSk);
        server.handshake.securityOn = true;
    }
    initClient(0);
}

CorePair::~CorePair() = default;

pwnet::TransportCore& CorePair::newClient(const SystemAddress& at) {
    clients_.push_back(Client{std::make_unique<pwnet::TransportCore>(), at});
    return *clients_.back().core;
}

void CorePair::initClient(size_t i) {
    pwnet::initCore(clientAt(i), 1, 9, addressOf(i));
    clientAt(i).handshake.ciphers = clientCiphers_ ? clientCiphers_ : pwnet::localCiphers();
}

size_t CorePair::addClient(const SystemAddress& at) {
    newClient(at);
    initClient(clientCount() - 1);
    return clientCount() - 1;
}

// The client's ends close without any core hearing of it; an open server end gets a timeout after
// kLinkTimeoutUs, as from a vanished peer. The core is rebuilt in place, so clientAt(i) and the
// `client` reference still point at it.
void CorePair::restartClient(size_t i) {
    for (auto& [id, l] : links_) {
        if (l.client != i || !l.open[kClientEnd])
            continue;
        l.open[kClientEnd] = false;
        if (l.open[kServerEnd])
            timeOut(id, kServerEnd, now.us + kLinkTimeoutUs);
    }
    pwnet::TransportCore* core = clients_[i].core.get();
    std::destroy_at(core);
    std::construct_at(core);
    initClient(i);
}

// A flow is made, with its own generator, on first use; seed_ * 1000003 + 2c + d differs per
// client and direction, e.g. seed 1, client 0, towards the client: 1000004.
CorePair::Flow& CorePair::flowOf(Direction d, size_t c) {
    auto [it, added] = flows_.try_emplace({static_cast<int>(d), c});
    if (added)
        it->second.rng.seed(seed_ * 1000003u + c * 2 + static_cast<int>(d));
    return it->second;
}

bool CorePair::draw(Flow& f, double rate) {
    // A rate of zero or less draws no number, so turning an impairment off leaves the flow's
    // random sequence untouched.
    return rate > 0 && std::uniform_real_distribution<double>(0, 1)(f.rng) < rate;
}

bool CorePair::drawLoss(Flow& f, const Impairment& imp) {
    // Once maxLossRun losses in a row have happened, the next loss drawn passes and the run
    // restarts; with loss 1.0 and maxLossRun 2 the flow goes lose, lose, pass, lose, lose, pass.
    if (!draw(f, imp.loss) || (imp.maxLossRun > 0 && f.lossRun >= imp.maxLossRun)) {
        f.lossRun = 0;
        return false;
    }
    ++f.lossRun;
    return true;
}

int64_t CorePair::latency(Flow& f, const Impairment& imp) {
    int64_t us = imp.delayUs;
    // Jitter is uniform over 0..jitterUs, both ends included.
    if (imp.jitterUs > 0)
        us += std::uniform_int_distribution<int64_t>(0, imp.jitterUs)(f.rng);
    return us;
}

// Due times in the past are moved to now, and order_ keeps events due at the same time in the
// order they were scheduled.
void CorePair::schedule(int64_t dueUs, Event e) { events_.emplace(std::pair{std::max(dueUs, now.us), order_++}, std::move(e)); }

int64_t CorePair::reliableDue(Link& l, Direction d, uint8_t channel) {
    Flow& f = flowOf(d, l.client);
    const Impairment& imp = impairment_[static_cast<int>(d)];
    int64_t resent = 0;
    // Each loss costs one resendUs; with resendUs 100'000, 100 losses in a row reach
    // kLinkTimeoutUs and the transfer fails.
    while (drawLoss(f, imp))
        if ((resent += resendUs) >= kLinkTimeoutUs)
            return -1;
    int64_t& last = l.lastReliableUs[static_cast<int>(d)][channel];
    // Never earlier than the last reliable transfer on this channel and direction, so reliable
    // messages keep their order; e.g. two losses then a 30'000 delay give now + 230'000, or later
    // if an earlier message is due after that.
    last = std::max(last, now.us + resent + latency(f, imp));
    return last;
}

void CorePair::transmit(size_t from, const SystemAddress& to, Event e) {
    // From the server the destination address picks the client that receives it; from a client
    // only the server's address is reachable, and anything else vanishes.
    if (from == kServer) {
        const auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.address == to; });
        if (it == clients_.end())
            return;
        e.client = static_cast<size_t>(it - clients_.begin());
        e.toServer = false;
    } else {
        if (to != serverAddress)
            return;
        e.client = from;
        e.toServer = true;
    }
    const Direction d = e.toServer ? Direction::ToServer : Direction::ToClient;
    const Impairment& imp = impairment_[static_cast<int>(d)];
    Flow& f = flowOf(d, e.client);
    if (drawLoss(f, imp))
        return;
    const int copies = draw(f, imp.duplicate) ? 2 : 1;
    for (int k = 0; k < copies; ++k) {
        int64_t due = now.us + latency(f, imp);
        // A reordered copy waits another latency draw plus 20 ms.
        if (draw(f, imp.reorder))
            due += latency(f, imp) + 20'000;
        schedule(due, e);
    }
}

void CorePair::sendConnect(uint64_t id) {
    const Link& l = links_.at(id);
    Event e{Event::kConnect};
    e.link = id;
    e.bytes = support::enetConnect(l.cookie, l.connectId);
    transmit(l.client, serverAddress, std::move(e));
    Event again{Event::kConnectResend};
    again.link = id;
    // The resend check sends again only while the client end is open and not yet up, so connects
    // repeat every resendUs until VERIFY arrives or the end closes.
    schedule(now.us + resendUs, std::move(again));
}

void CorePair::timeOut(uint64_t id, int endIndex, int64_t dueUs) {
    Event e{Event::kTimeout};
    e.link = id;
    // toServer here chooses which end of the link the timeout closes.
    e.toServer = endIndex == kServerEnd;
    schedule(dueUs, std::move(e));
}

CorePair::Link* CorePair::linkAt(size_t side, int index, uint64_t* id) {
    const int end = side == kServer ? kServerEnd : kClientEnd;
    for (auto& [key, l] : links_) {
        // Closed ends are skipped, so a core link index reused after a close maps to the new link.
        if (l.open[end] && l.end[end] == index && (side == kServer || l.client == side)) {
            if (id)
                *id = key;
            return &l;
        }
    }
    return nullptr;
}

int CorePair::freeLink(size_t side) {
    pwnet::TransportCore& core = coreOf(side);
    // A slot is free only when the core holds nothing there and no open simulated end still claims
    // it.
    for (size_t i = 0; i < core.links.size(); ++i)
        if (!core.links[i] && !linkAt(side, static_cast<int>(i)))
            return static_cast<int>(i);
    return pwnet::kNoLink;
}

bool CorePair::carry(size_t side) {
    using pwnet::Action;
    pwnet::TransportCore& from = coreOf(side);
    // The outbox is swapped for an empty one before any action runs, so actions that delivery adds
    // meanwhile wait for the next carry.
    pwnet::Outbox out = std::move(from.out);
    from.out = pwnet::Outbox{};
    const bool fromServer = side == kServer;
    if (!fromServer) {
        // These flags stay set once any client outbox asked for a flush, until the test clears
        // them.
        clientAskedFlush = clientAskedFlush || out.flushNow;
        clientAskedTail = clientAskedTail || out.tailFlush;
    }
    const Direction d = fromServer ? Direction::ToClient : Direction::ToServer;
    const int dir = static_cast<int>(d);
    const int mine = fromServer ? kServerEnd : kClientEnd, theirs = 1 - mine;
    for (const Action& a : out.actions) {
        const uint8_t* data = out.data(a);
        Bytes bytes(data, data + a.length);
        uint64_t id = 0;
        // Datagrams and link opens have no existing link to look up.
        Link* l = a.kind == Action::kDatagram || a.kind == Action::kLinkOpen ? nullptr : linkAt(side, a.link, &id);
        switch (a.kind) {
        case Action::kDatagram: {
            (fromServer ? serverDatagrams : clientDatagrams).push_back({a.address, bytes});
            Event e{Event::kDatagram};
            e.bytes = std::move(bytes);
            transmit(side, a.address, std::move(e));
            break;
        }
        case Action::kLinkSend: {
            // Sends are recorded only for the first client and the server.
            if (side == 0 || fromServer)
                (fromServer ? serverSent : clientSent).push_back({a.channel, a.value, bytes});
            if (!l)
                break;
            Event e{Event::kMessage};
            e.link = id;
            e.toServer = !fromServer;
            e.client = l->client;
            e.channel = a.channel;
            e.value = a.value;
            Flow& f = flowOf(d, l->client);
            const Impairment& imp = impairment_[dir];
            if (draw(f, imp.corrupt) && !bytes.empty())
                bytes[f.rng() % bytes.size()] ^= static_cast<uint8_t>(1 + f.rng() % 255);
            if (imp.corruptBytes > 0)
                for (uint8_t& b : bytes)
                    if (draw(f, imp.corruptBytes))
                        b ^= static_cast<uint8_t>(1 + f.rng() % 255);
            e.bytes = std::move(bytes);
            // Reliable messages skip the loss and reorder draws below: reliableDue turns losses
            // into delay and keeps per-channel order, and a -1 loses the link at both ends.
            if (a.value & pwnet::kSendReliable) {
                const int64_t due = reliableDue(*l, d, a.channel);
                if (due < 0) {
                    timeOut(id, kClientEnd, now.us + kLinkTimeoutUs);
                    timeOut(id, kServerEnd, now.us + kLinkTimeoutUs);
                } else {
                    schedule(due, std::move(e));
                }
                break;
            }
            // Sequenced unreliable messages are numbered per direction and channel; deliver drops
            // any not newer than the last one delivered, so reordering becomes loss.
            if (!(a.value & pwnet::kSendUnsequenced))
                e.sequence = ++l->sequenced[dir][a.channel];
            if (drawLoss(f, imp))
                break;
            int64_t due = now.us + latency(f, imp);
            if (draw(f, imp.reorder))
                due += latency(f, imp) + 20'000;
            schedule(due, std::move(e));
            break;
        }
        case Action::kLinkOpen: {
            // Only clients open links, and only to the server.
            if (fromServer || a.address != serverAddress)
                break;
            // The index goes to the core first; a link is recorded only if the core then maps it
            // to the connection that asked, so a refused open, or one without a free slot, leaves
            // nothing behind.
            const int index = freeLink(side);
            pwnet::linkOpened(from, now, a.connection, index);
            const pwnet::Connection* c = pwnet::findByLink(from, index);
            if (index == pwnet::kNoLink || !c || c->id != a.connection)
                break;
            Link opened;
            opened.client = side;
            opened.connectId = nextConnectId_++;
            opened.cookie = a.value;
            opened.end[kClientEnd] = index;
            opened.open[kClientEnd] = true;
            const uint64_t key = nextLink_++;
            links_.emplace(key, opened);
            sendConnect(key);
            break;
        }
        case Action::kLinkDisconnect:
        case Action::kLinkDisconnectLater:
        case Action::kLinkDisconnectNow: {
            (fromServer ? serverCloses : clientCloses).push_back(a.kind);
            if (!l)
                break;
            // This end closes at once; when the other end is already closed there is nobody to
            // tell.
            l->open[mine] = false;
            if (!l->open[theirs])
                break;
            Event e{Event::kDisconnect};
            e.link = id;
            e.toServer = !fromServer;
            e.value = a.value;
            int64_t due;
            // An immediate disconnect is sent once unreliably, so a lost one leaves the peer to
            // time out.
            if (a.kind == Action::kLinkDisconnectNow) {
                Flow& f = flowOf(d, l->client);
                due = drawLoss(f, impairment_[dir]) ? -1 : now.us + latency(f, impairment_[dir]);
            } else {
                // After what the link still carries.
                due = reliableDue(*l, d, kEnetOwn);
                // Also held until after every reliable transfer already due in this direction, on
                // any channel, so the disconnect follows data in flight.
                if (due >= 0)
                    for (int64_t last : l->lastReliableUs[dir])
                        due = std::max(due, last);
            }
            if (due < 0)
                timeOut(id, theirs, now.us + kLinkTimeoutUs);
            else
                schedule(due, std::move(e));
            break;
        }
        case Action::kLinkReset:
            (fromServer ? serverCloses : clientCloses).push_back(a.kind);
            if (!l)
                break;
            // A reset tells the peer nothing; its end only times out.
            l->open[mine] = false;
            if (l->open[theirs])
                timeOut(id, theirs, now.us + kLinkTimeoutUs);
            break;
        }
    }
    return !out.actions.empty();
}

bool CorePair::carryAll() {
    bool any = false;
    for (size_t i = 0; i < clientCount(); ++i)
        any = carry(i) || any;
    return carry(kServer) || any;
}

void CorePair::deliver(Event& e) {
    const auto found = links_.find(e.link);
    Link* l = found == links_.end() ? nullptr : &found->second;
    // When the link still exists its client overrides e.client; datagram events keep the client
    // that transmit chose.
    if (l)
        e.client = l->client;
    const SystemAddress& clientAddr = addressOf(e.client);
    const int end = e.toServer ? kServerEnd : kClientEnd;
    pwnet::TransportCore& core = e.toServer ? server : clientAt(e.client);
    const SystemAddress& peer = e.toServer ? clientAddr : serverAddress;
    switch (e.kind) {
    case Event::kDatagram:
        pwnet::onDatagram(core, now, peer.binaryAddress, peer.port, e.bytes.data(), e.bytes.size());
        break;
    case Event::kConnect: {
        // The connect is a datagram to the server's gate first; only a ToEnet verdict lets it
        // reach the simulated ENet.
        const pwnet::Gate gate =
            pwnet::onDatagram(server, now, clientAddr.binaryAddress, clientAddr.port, e.bytes.data(), e.bytes.size());
        carry(kServer);  // as the shell performs the gate's outbox before ENet goes on
        // ENet takes a connect once; a repeat of it, or one whose sender gave up, is dropped.
        if (gate != pwnet::Gate::ToEnet || !l || !l->open[kClientEnd] || l->end[kServerEnd] != pwnet::kNoLink)
            break;
        const int index = freeLink(kServer);
        if (index == pwnet::kNoLink)
            break;  // a full ENet host ignores connects
        l->end[kServerEnd] = index;
        l->open[kServerEnd] = true;
        Event verify{Event::kVerify};
        verify.link = e.link;
        verify.client = l->client;
        // VERIFY travels reliably on the ENet command slot, behind the other reliable traffic to
        // this client.
        const int64_t due = reliableDue(*l, Direction::ToClient, kEnetOwn);
        if (due < 0)
            l->open[kServerEnd] = false;  // never acknowledged: ENet forgets it without an event
        else
            schedule(due, std::move(verify));
        break;
    }
    case Event::kConnectResend:
        if (l && l->open[kClientEnd] && !l->up[kClientEnd])
            sendConnect(e.link);
        break;
    case Event::kVerify: {
        if (!l)
            break;
        // The client end closed before VERIFY arrived, so the server end is dropped without
        // telling its core.
        if (!l->open[kClientEnd]) {
            l->open[kServerEnd] = false;
            break;
        }
        // A repeated VERIFY, from a resent connect, is ignored once the client end is up.
        if (l->up[kClientEnd])
            break;
        l->up[kClientEnd] = true;
        pwnet::onLinkConnect(core, now, l->end[kClientEnd], serverAddress, l->connectId);
        Event ack{Event::kAck};
        ack.link = e.link;
        ack.client = l->client;
        ack.toServer = true;
        const int64_t due = reliableDue(*l, Direction::ToServer, kEnetOwn);
        // A lost acknowledgement leaves the server end waiting, and the client end times out.
        if (due < 0)
            timeOut(e.link, kClientEnd, now.us + kLinkTimeoutUs);
        else
            schedule(due, std::move(ack));
        break;
    }
    case Event::kAck:
        if (l && l->open[kServerEnd] && !l->up[kServerEnd]) {
            l->up[kServerEnd] = true;
            pwnet::onLinkConnect(server, now, l->end[kServerEnd], clientAddr, l->connectId);
        }
        break;
    case Event::kMessage: {
        if (!l || !l->open[end])
            break;
        if (!l->up[end]) {
            schedule(now.us + resendUs, std::move(e));  // ENet sends it again once connected
            break;
        }
        // 0 towards the server and 1 towards the client, the same values as Direction.
        const int dir = e.toServer ? 0 : 1;
        // Sequence 0 marks reliable or unsequenced messages, which skip this check.
        if (e.sequence) {
            if (e.sequence <= l->delivered[dir][e.channel])
                break;  // older than one already delivered
            l->delivered[dir][e.channel] = e.sequence;
        }
        LinkMessage m{e.channel, e.value, std::move(e.bytes)};
        // The filter runs after the sequence check, so a message it drops still counts as
        // delivered.
        if (e.toServer && toServerFilter && !toServerFilter(e.client, m))
            break;
        pwnet::onLinkReceive(core, now, l->end[end], m.bytes.data(), m.bytes.size());
        break;
    }
    case Event::kDisconnect:
    case Event::kTimeout:
        if (!l || !l->open[end])
            break;
        l->open[end] = false;
        // The server core hears of a close only if it was told of the connect; the client core
        // always hears, since its own open made the link. Data travels only with a disconnect; a
        // timeout passes 0.
        if (l->up[end] || end == kClientEnd)
            pwnet::onLinkDisconnect(core, l->end[end], e.kind == Event::kDisconnect ? e.value : 0);
        break;
    }
}

void CorePair::pump() {
    // Each round carries every outbox and delivers at most one due event, so a delivery's outbox
    // is carried before the next event; the round cap ends a loop that never settles.
    for (long round = 0; round < 10'000'000; ++round) {
        bool any = carryAll();
        if (!events_.empty() && events_.begin()->first.first <= now.us) {
            auto node = events_.extract(events_.begin());
            deliver(node.mapped());
            any = true;
        }
        if (!any)
            return;
    }
}

void CorePair::setClock(int64_t us) {
    now.us = us;
    now.ms = us / 1000;
    // now.stamp counts milliseconds from startStamp_ at startUs_, e.g. 2'500'000 us later it is
    // 5000 + 2500 = 7500.
    now.stamp = startStamp_ + static_cast<uint32_t>((us - startUs_) / 1000);
}

void CorePair::advance(int64_t us) {
    const int64_t end = now.us + us;
    for (;;) {
        // The next step is the earliest of the end, one tick ahead and the next event's due time,
        // so timers run at least every kTickUs; advance(0) still runs the timers and pumps once at
        // the current time.
        int64_t next = std::min(end, now.us + kTickUs);
        if (!events_.empty())
            next = std::min(next, std::max(now.us, events_.begin()->first.first));
        setClock(next);
        for (size_t i = 0; i < clientCount(); ++i)
            pwnet::runTimers(clientAt(i), now);
        pwnet::runTimers(server, now);
        pump();
        if (now.us >= end)
            return;
    }
}

bool CorePair::connect(size_t i) {
    if (!pwnet::openConnection(clientAt(i), now, serverAddress, nullptr, 0))
        return false;
    auto made = [&] {
        const pwnet::Connection* c = clientConnection(i);
        const pwnet::Connection* s = serverConnection(i);
        return c && s && c->state == pwnet::ConnState::Connected && s->state == pwnet::ConnState::Connected;
    };
    pump();      // request and cookie
    advance(0);  // the client's timers open the link
    // The limit is the client's attempt and after-cookie times in milliseconds, turned into
    // microseconds; the wait ends early if the client drops its connection.
    runUntil([&] { return made() || !clientConnection(i); }, (pwnet::kAttemptMs + pwnet::kAfterCookieMs) * 1000);
    return made();
}

bool CorePair::send(pwnet::TransportCore& from, const Bytes& payload, const SystemAddress& to, uint32_t flags,
                    uint8_t channel) {
    const bool sent = pwnet::sendMessage(from, payload.data(), payload.size(), flags, channel, to, false);
    pwnet::beginFlush(from);
    return sent;
}

std::vector<Bytes> CorePair::takeDelivered(pwnet::TransportCore& side) {
    std::vector<Bytes> got;
    // Each packet's bytes are copied out and the packet is released with std::free before the next
    // is taken.
    while (Packet* p = pwnet::takeWaiting(side)) {
        got.emplace_back(p->data, p->data + p->length);
        std::free(p);
    }
    return got;
}

std::vector<CorePair::Delivered> CorePair::takeFrom(pwnet::TransportCore& side) {
    std::vector<Delivered> got;
    while (Packet* p = pwnet::takeWaiting(side)) {
        got.push_back({p->systemAddress, Bytes(p->data, p->data + p->length)});
        std::free(p);
    }
    return got;
}

pwnet::Gate CorePair::datagramToServer(const SystemAddress& from, const Bytes& bytes) {
    // The gate's verdict is read before pump carries the server's answer.
    const pwnet::Gate gate = pwnet::onDatagram(server, now, from.binaryAddress, from.port, bytes.data(), bytes.size());
    pump();
    return gate;
}

std::vector<Bytes> CorePair::takeServerDatagramsTo(const SystemAddress& to) {
    std::vector<Bytes> taken;
    std::vector<Datagram> kept;
    // Datagrams to other addresses stay in serverDatagrams, in their order.
    for (Datagram& d : serverDatagrams)
        if (d.to == to)
            taken.push_back(std::move(d.bytes));
        else
            kept.push_back(std::move(d));
    serverDatagrams.swap(kept);
    return taken;
}

// Both ends are found by the peer's address, so a restarted client at the same address finds the
// server's old connection.
pwnet::Connection* CorePair::clientConnection(size_t i) { return pwnet::findByAddress(clientAt(i), serverAddress); }
pwnet::Connection* CorePair::serverConnection(size_t i) { return pwnet::findByAddress(server, addressOf(i)); }

}  // namespace support
