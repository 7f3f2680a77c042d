// Transport cores joined in memory, a server and any number of clients, on a clock the test
// moves: what each one's outbox holds travels to the others through a simulated network, and
// ENet's part is played by a stand-in. No socket, no thread, no ENet host: the logic alone.
//
// The network: per direction (to the server, to the clients) loss, duplication, reordering,
// latency with jitter and corruption, drawn from a seed per client and direction, so a run is
// the same every time. Datagrams outside links suffer all of it. ENet's stand-in opens a link
// with the ENet connect that carries the cookie, through the server's gate (resent until the
// link is up), then VERIFY and its acknowledgement; on a link, reliable messages arrive once and
// in order per channel, a lost send costing a resend interval (a link whose message is still lost
// after kLinkTimeoutUs is lost at both ends, as ENet's time-out); unreliable ones may be lost,
// and reordered when unsequenced; repeats are dropped, as ENet drops them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "net/transport_core.h"

namespace support {

using Bytes = std::vector<uint8_t>;

// A link message as one side sent it.
struct LinkMessage {
    uint8_t channel;
    uint32_t flags;
    Bytes bytes;
};

enum class Direction { ToServer = 0, ToClient = 1 };

// Rates are probabilities per datagram, or per send of a link message.
struct Impairment {
    double loss = 0;
    double duplicate = 0;  // datagrams outside links only: ENet drops repeats on a link
    double reorder = 0;    // held back another delay + jitter + 20 ms (not reliable link messages)
    double corrupt = 0;    // a link message arrives with one byte changed
    double corruptBytes = 0;  // every byte of a link message changed at this rate
    int64_t delayUs = 0;
    int64_t jitterUs = 0;  // uniform extra delay 0..jitterUs
    int maxLossRun = 0;    // > 0: a loss drawn after this many in a row of the flow passes
};

class CorePair {
    struct Client {
        std::unique_ptr<pwnet::TransportCore> core;
        SystemAddress address;
    };
    std::vector<Client> clients_;  // before `client`, which refers to the first one

public:
    // Secured: the server offers its ciphers and the client chooses from `clientCiphers`
    // (0: every cipher this machine runs).
    explicit CorePair(bool secured, uint8_t clientCiphers = 0, uint64_t seed = 1);
    // The same with the first client at `client` (any address: nothing is bound).
    CorePair(bool secured, const SystemAddress& client, uint64_t seed = 1);
    ~CorePair();
    CorePair(const CorePair&) = delete;
    CorePair& operator=(const CorePair&) = delete;

    static constexpr size_t kServerLinks = 64;
    static constexpr int64_t kLinkTimeoutUs = 10'000'000;  // ENet's time-out as the shell sets it
    static constexpr int64_t kTickUs = 1000;               // advance runs the timers at least this often

    pwnet::TransportCore server;
    pwnet::TransportCore& client;  // the first client, clientAt(0)
    const SystemAddress serverAddress, clientAddress;
    pwnet::Now now;
    static constexpr int kLink = 0;  // the link of the first client's connection, at both ends
    int64_t resendUs = 100'000;      // how long ENet's stand-in waits before it sends again

    // Another client core at `at` (any address but one already taken); its index.
    size_t addClient(const SystemAddress& at);
    pwnet::TransportCore& clientAt(size_t i) { return *clients_[i].core; }
    const SystemAddress& addressOf(size_t i) const { return clients_[i].address; }
    size_t clientCount() const { return clients_.size(); }
    // The program at client i starts again: a fresh core at the same address. The old one's links
    // vanish without a word; the server's ends of them time out unless something ends them first.
    void restartClient(size_t i);

    void impair(Direction d, const Impairment& i) { impairment_[static_cast<int>(d)] = i; }

    // Runs the whole set-up for client i: request, cookie, link, hellos, welcome, moving the
    // clock as far as the impairment needs. True when both sides hold a made connection.
    bool connect(size_t i = 0);
    // Delivers what is due and carries what the outboxes hold until nothing is left at this time.
    void pump();
    // Moves the clock, delivering what falls due on the way and running every side's timers.
    void advance(int64_t us);
    // Advances until `done` holds or `limitUs` passed; whether it held.
    template <typename F>
    bool runUntil(F done, int64_t limitUs) {
        const int64_t end = now.us + limitUs;
        pump();
        while (!done()) {
            if (now.us >= end)
                return false;
            advance(kTickUs);
        }
        return true;
    }
    // A data message from `from` to `to` as the application's send and the shell's flush make it.
    bool send(pwnet::TransportCore& from, const Bytes& payload, const SystemAddress& to,
              uint32_t flags = pwnet::kSendReliable, uint8_t channel = 0);
    // What the application of `side` would receive now, in order, as whole packets.
    std::vector<Bytes> takeDelivered(pwnet::TransportCore& side);
    // The same with the address each packet came from.
    struct Delivered {
        SystemAddress from;
        Bytes bytes;
    };
    std::vector<Delivered> takeFrom(pwnet::TransportCore& side);
    // Each end of the connection of client i, or null.
    pwnet::Connection* clientConnection(size_t i = 0);
    pwnet::Connection* serverConnection(size_t i = 0);

    // Link messages that the first client and the server sent, as they left, and whether the
    // clients' outboxes asked for a flush. Recorded by pump.
    std::vector<LinkMessage> clientSent, serverSent;
    bool clientAskedFlush = false;
    bool clientAskedTail = false;
    // Link messages as they reach the server (after the network), from any client. Sees
    // every message; may change it; returning false drops it.
    std::function<bool(size_t client, LinkMessage&)> toServerFilter;
    // Datagrams outside links that either side sent, in order, with where they went.
    struct Datagram {
        SystemAddress to;
        Bytes bytes;
    };
    std::vector<Datagram> serverDatagrams, clientDatagrams;
    // A datagram that reaches the server from `from`, whoever that is, at once: what the server's
    // gate decided. What the server answers is carried at once.
    pwnet::Gate datagramToServer(const SystemAddress& from, const Bytes& bytes);
    // The server's datagrams to `to` since the last look, in order, taken out of serverDatagrams.
    std::vector<Bytes> takeServerDatagramsTo(const SystemAddress& to);
    // Link closes that the server or any client asked for, by kind.
    std::vector<pwnet::Action::Kind> serverCloses, clientCloses;

private:
    static constexpr size_t kServer = SIZE_MAX;  // a side: the server, or a client's index
    struct Flow {
        std::mt19937_64 rng;
        int lossRun = 0;
    };
    // One ENet link between the server and a client; its ends are link indices of either core.
    struct Link {
        size_t client = 0;
        uint32_t connectId = 0, cookie = 0;
        int end[2] = {pwnet::kNoLink, pwnet::kNoLink};  // [0] the client's, [1] the server's
        bool open[2] = {false, false};                  // that end is held
        bool up[2] = {false, false};                    // that end was told of the connect
        int64_t lastReliableUs[2][pwnet::kChannels + 1] = {};  // by direction; the last: ENet's own
        uint64_t sequenced[2][pwnet::kChannels] = {};          // unreliable sequenced: last sent
        uint64_t delivered[2][pwnet::kChannels] = {};          // and last delivered
    };
    struct Event {
        enum Kind { kDatagram, kConnect, kConnectResend, kVerify, kAck, kMessage, kDisconnect, kTimeout };
        explicit Event(Kind k) : kind(k) {}
        Kind kind;
        size_t client = 0;
        bool toServer = false;
        uint64_t link = 0;
        uint8_t channel = 0;
        uint32_t value = 0;  // flags of a message, data of a disconnect
        uint64_t sequence = 0;
        Bytes bytes;
    };

    pwnet::TransportCore& coreOf(size_t side) { return side == kServer ? server : clientAt(side); }
    Flow& flowOf(Direction d, size_t client);
    bool draw(Flow& f, double rate);
    bool drawLoss(Flow& f, const Impairment& imp);
    int64_t latency(Flow& f, const Impairment& imp);
    void schedule(int64_t dueUs, Event e);
    // A reliable transfer on link l in direction d: when it arrives, or -1 when it never does.
    int64_t reliableDue(Link& l, Direction d, uint8_t channel);
    // Sends e (a datagram outside links) from `from` towards `to` through the network.
    void transmit(size_t from, const SystemAddress& to, Event e);
    void sendConnect(uint64_t id);
    void timeOut(uint64_t id, int endIndex, int64_t dueUs);
    Link* linkAt(size_t side, int index, uint64_t* id = nullptr);
    int freeLink(size_t side);
    bool carry(size_t side);
    bool carryAll();
    void deliver(Event& e);
    void setClock(int64_t us);
    pwnet::TransportCore& newClient(const SystemAddress& at);
    void initClient(size_t i);

    uint8_t clientCiphers_ = 0;
    uint64_t seed_;
    Impairment impairment_[2];
    std::map<std::pair<int, size_t>, Flow> flows_;
    std::map<uint64_t, Link> links_;
    uint64_t nextLink_ = 1;
    uint32_t nextConnectId_ = 0x1000;
    std::map<std::pair<int64_t, uint64_t>, Event> events_;  // by due time, then order
    uint64_t order_ = 0;
    int64_t startUs_ = 0;
    uint32_t startStamp_ = 0;
};

}  // namespace support
