// The public peer: argument checks and locking; the logic decides, the shell carries it out.
#include "net/rak_peer.h"

#include <cstdlib>
#include <cstring>

#include "net/address_text.h"
#include "net/peer_shell.h"
#include "platform/thread_name.h"

using pwnet::ConnState;
using pwnet::Connection;
using Lock = std::lock_guard<pwnet::SpinFirstMutex>;

namespace {

// Maps the reliability to ENet send flags: UNRELIABLE goes unsequenced, UNRELIABLE_SEQUENCED goes
// with no flag (ENet's unreliable but sequenced), and RELIABLE, RELIABLE_ORDERED and
// RELIABLE_SEQUENCED all go reliable. A batch keeps a single flags value, so sends of different
// kinds close each other's batches.
uint32_t enetFlags(PacketReliability r) {
    switch (r) {
    case UNRELIABLE: return pwnet::kSendUnsequenced;
    case UNRELIABLE_SEQUENCED: return 0;
    default: return pwnet::kSendReliable;
    }
}
// Tells the burst gap when a send that began at `startUs` ended: one that made no system call
// (`waited` false) ended as it began, without a second clock reading.
void endSend(RakPeerImpl& peer, int64_t startUs, bool waited) {
    // The time recorded here is what the next send's start is measured against in noteSent to tell
    // a lone send from one inside a burst; a send that made no system call skips the second clock
    // reading and reuses its start.
    pwnet::sendEnded(peer.core, waited ? pwnet::monotonicUs() : startUs);
}

// The transport's flag constants are handed to ENet unchanged, so they must equal ENet's own bit
// values.
static_assert(pwnet::kSendReliable == ENET_PACKET_FLAG_RELIABLE && pwnet::kSendUnsequenced == ENET_PACKET_FLAG_UNSEQUENCED);

}  // namespace

// Copies at most 31 characters and always terminates the text; a null host leaves hostAddress
// empty, which Startup reads as any local address.
SocketDescriptor::SocketDescriptor(unsigned short p, const char* host) : port(p) {
    if (host) {
        std::strncpy(hostAddress, host, sizeof hostAddress - 1);
        hostAddress[sizeof hostAddress - 1] = 0;
    }
}

// Libraries are initialized by every new peer object, before anything else can use them.
RakPeerInterface::RakPeerInterface() : impl(new RakPeerImpl) { pwnet::initializeLibraries(); }

RakPeerInterface::~RakPeerInterface() {
    // With a zero block duration the host is torn down without waiting for disconnect notices to
    // be acknowledged, and it returns at once for a peer that was never started; either way the
    // network thread is gone before impl is freed.
    Shutdown(0);
    delete impl;
}

bool RakPeerInterface::Startup(unsigned short maxConnections, int threadSleepTimer, SocketDescriptor* socketDescriptors,
                               unsigned socketDescriptorCount) {
    Lock lock(impl->mutex);
    // A second Startup while a host exists fails, as does a request for zero connections.
    if (impl->host || maxConnections == 0)
        return false;
    impl->core.handshake.ciphers = pwnet::localCiphers();
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = 0;
    if (socketDescriptors && socketDescriptorCount > 0) {
        address.port = socketDescriptors[0].port;
        // One byte longer than hostAddress and zero-filled, so the text stays terminated even when
        // all 32 bytes of hostAddress are used.
        char host[sizeof socketDescriptors[0].hostAddress + 1] = {};
        std::memcpy(host, socketDescriptors[0].hostAddress, sizeof socketDescriptors[0].hostAddress);
        // Only the first descriptor counts. Empty text keeps ENET_HOST_ANY; text that is not a
        // dotted IPv4 address fails the start before any socket is made.
        if (host[0] && !pwnet::parseIpv4(host, address.host))
            return false;
    }
    // ENet gets kSparePeers more peers than the application asked for, e.g. 32 connections give a
    // host of 40 peers; the logic is told both figures in initCore.
    ENetHost* host = enet_host_create(&address, maxConnections + pwnet::kSparePeers, pwnet::kChannels, 0, 0);
    if (!host)
        return false;
    // On failure the host is destroyed and impl->host stays null, so nothing is half-started and
    // Startup may be called again.
    if (!pwnet::openThreadWait(impl->wait, host->socket)) {
        enet_host_destroy(host);
        return false;
    }
    host->intercept = pwnet::interceptThunk;
    // Packets up to 1 << 20 bytes (1 MiB) are accepted.
    host->maximumPacketSize = 1 << 20;
    ENetAddress boundAddress{};
    // Reads the port actually bound, which is the one the system chose when the descriptor asked
    // for port 0.
    enet_socket_get_address(host->socket, &boundAddress);
    SystemAddress bound(address.host, boundAddress.port);
    if (address.host == ENET_HOST_ANY)
        pwnet::parseIpv4(pwnet::localIpv4Addresses().front().c_str(), bound.binaryAddress);
    // Called after the host exists, since the logic's link count is ENet's peer count.
    pwnet::initCore(impl->core, maxConnections, host->peerCount, bound);
    impl->host = host;
    // One LinkFlow per ENet peer, indexed by linkOf, the peer's position in host->peers.
    impl->flows.assign(host->peerCount, pwnet::LinkFlow{});
    pwnet::capResends(*impl);
    impl->sleepMs = threadSleepTimer;
    // Set before the thread starts, so threadMain's first read of running already sees true.
    impl->running.store(true, std::memory_order_release);
    impl->thread = std::thread(pwnet::threadMain, impl);
    platform::nameThread(impl->thread, "pw-network");
    return true;
}

void RakPeerInterface::InitializeSecurity(const char*, const char*, const char*, const char*) {
    // Key texts are not used: the peer always makes its own X25519 pair.
    Lock lock(impl->mutex);
    // Each call makes a new pair and replaces the previous one; the four arguments are never read.
    crypto_kx_keypair(impl->core.handshake.serverPk, impl->core.handshake.serverSk);
    impl->core.handshake.securityOn = true;
}

void RakPeerInterface::SetIncomingPassword(const char* passwordData, int passwordDataLength) {
    Lock lock(impl->mutex);
    // A null password or non-positive length clears it; lengths above 255 are cut to 255, e.g. 300
    // bytes keep the first 255.
    if (!passwordData || passwordDataLength <= 0)
        impl->core.handshake.incomingPassword.clear();
    else
        impl->core.handshake.incomingPassword.assign(passwordData, passwordDataLength > 255 ? 255 : passwordDataLength);
}

void RakPeerInterface::SetMaximumIncomingConnections(unsigned short numberAllowed) {
    Lock lock(impl->mutex);
    // Stored as given; it is not compared with Startup's maxConnections here.
    impl->core.maxIncoming = numberAllowed;
}

unsigned short RakPeerInterface::GetMaximumIncomingConnections() const {
    Lock lock(impl->mutex);
    return impl->core.maxIncoming;
}

bool RakPeerInterface::IsActive() const {
    Lock lock(impl->mutex);
    return impl->host != nullptr;
}

bool RakPeerInterface::Connect(const char* host, unsigned short remotePort, const char* passwordData,
                               int passwordDataLength, unsigned) {
    uint32_t ip;
    // Name resolution happens before the lock is taken, so a slow lookup never holds up the
    // network thread, which shares the lock.
    if (!pwnet::resolveIpv4(host, ip) || remotePort == 0)
        return false;
    Lock lock(impl->mutex);
    if (!impl->host)
        return false;
    if (!pwnet::openConnection(impl->core, pwnet::currentTime(), SystemAddress(ip, remotePort), passwordData,
                               passwordDataLength))
        return false;
    // perform hands the logic's outbox, here the opening handshake, to ENet; wake then lets the
    // network thread replan its wait around the new connection.
    pwnet::perform(*impl);
    pwnet::wake(*impl);
    return true;
}

void RakPeerInterface::Shutdown(unsigned int blockDuration, unsigned char) {
    {
        Lock lock(impl->mutex);
        if (!impl->host)
            return;
        // Only the flag is set under the lock; the wake and join follow outside it, because the
        // network thread takes this same lock and joining while holding it could leave both
        // waiting forever.
        impl->running.store(false, std::memory_order_release);
    }
    pwnet::wake(*impl);
    if (impl->thread.joinable())
        impl->thread.join();
    Lock lock(impl->mutex);
    ENetHost* host = impl->host;
    // Disconnect notices are asked for only when the caller gives time to wait for them.
    pwnet::closeAll(impl->core, blockDuration > 0);
    pwnet::perform(*impl);
    bool waiting = false;
    // Connections closed just before still have their queued data and notice to send.
    for (size_t i = 0; i < host->peerCount && blockDuration > 0; ++i)
        if (host->peers[i].state == ENET_PEER_STATE_DISCONNECT_LATER || host->peers[i].state == ENET_PEER_STATE_DISCONNECTING)
            waiting = true;
    if (waiting) {
        // Let the notifications go out and be acknowledged, for at most blockDuration.
        const int64_t end = pwnet::monotonicMs() + blockDuration;
        // ENet runs on its own here: the logic has let every connection go.
        for (;;) {
            // The wait ends early once every ENet peer has reached DISCONNECTED.
            bool busy = false;
            for (size_t i = 0; i < host->peerCount; ++i)
                if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED)
                    busy = true;
            const int64_t left = end - pwnet::monotonicMs();
            if (!busy || left <= 0)
                break;
            ENetEvent event;
            // Serviced in slices of at most 10 ms so the deadline is checked between them, e.g.
            // blockDuration 25 gives slices of 10, 10 and about 5; data still arriving is
            // destroyed, as no one will take it.
            if (enet_host_service(host, &event, static_cast<enet_uint32>(left < 10 ? left : 10)) > 0 &&
                event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
    }
    // Packets waiting for the application and those still held back by the send windows are freed
    // before the host they belong to is destroyed.
    pwnet::dropWaiting(impl->core);
    for (size_t link = 0; link < impl->flows.size(); ++link)
        pwnet::dropHeld(*impl, static_cast<int>(link));
    impl->flows.clear();
    enet_host_destroy(host);
    // A null host makes IsActive false and makes the other calls return early until the next
    // Startup.
    impl->host = nullptr;
    pwnet::closeThreadWait(impl->wait);
}

void RakPeerInterface::CloseConnection(const SystemAddress target, bool sendDisconnectionNotification, unsigned char) {
    Lock lock(impl->mutex);
    if (!impl->host)
        return;
    pwnet::closeConnection(impl->core, target, sendDisconnectionNotification);
    // settle performs the close and then flushes or sets the tail flush, as the logic asks.
    pwnet::settle(*impl);
    pwnet::wake(*impl);
}

bool RakPeerInterface::IsConnected(const SystemAddress systemAddress, bool includeInProgress, bool) {
    Lock lock(impl->mutex);
    Connection* c = pwnet::findByAddress(impl->core, systemAddress);
    if (!c)
        return false;
    // With includeInProgress any known connection counts, whatever its state; the third argument
    // is not read.
    return c->state == ConnState::Connected || includeInProgress;
}

bool RakPeerInterface::GetConnectionList(SystemAddress* remoteSystems, unsigned short* numberOfSystems) const {
    if (!numberOfSystems)
        return false;
    Lock lock(impl->mutex);
    if (!impl->host) {
        *numberOfSystems = 0;
        return false;
    }
    // With remoteSystems null only the connected count is returned; otherwise *numberOfSystems is
    // the array's capacity on entry, e.g. capacity 2 with three connected writes two addresses and
    // returns 2.
    unsigned short n = 0;
    for (Connection* c : impl->core.slots) {
        if (!c || c->state != ConnState::Connected)
            continue;
        if (remoteSystems) {
            if (n >= *numberOfSystems)
                break;
            remoteSystems[n] = c->address;
        }
        ++n;
    }
    *numberOfSystems = n;
    return true;
}

SystemAddress RakPeerInterface::GetSystemAddressFromIndex(int index) {
    Lock lock(impl->mutex);
    // Index is a slot index; empty slots and connections not yet made return
    // UNASSIGNED_SYSTEM_ADDRESS.
    if (index < 0 || static_cast<size_t>(index) >= impl->core.slots.size())
        return UNASSIGNED_SYSTEM_ADDRESS;
    Connection* c = impl->core.slots[index];
    return c && c->state == ConnState::Connected ? c->address : UNASSIGNED_SYSTEM_ADDRESS;
}

bool RakPeerInterface::Send(const char* data, const int length, PacketPriority, PacketReliability reliability,
                            char orderingChannel, SystemAddress systemAddress, bool broadcast) {
    if (!data || length <= 0)
        return false;
    const uint32_t flags = enetFlags(reliability);
    // Casting through unsigned char first keeps a negative channel non-negative (-1 becomes 255)
    // before it is folded into kChannels.
    const uint8_t channel = static_cast<uint8_t>(static_cast<unsigned char>(orderingChannel) % pwnet::kChannels);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // Taken before the lock: time spent waiting for the network thread does not end a burst.
    const int64_t now = pwnet::monotonicUs();
    Lock lock(impl->mutex);
    if (!impl->host)
        return false;
    // A broadcast goes to every made connection except `to` and reports success even when none
    // exists.
    if (!pwnet::sendMessage(impl->core, bytes, static_cast<size_t>(length), flags, channel, systemAddress, broadcast))
        return false;
    // Decides whether this send should also take in the socket itself.
    const pwnet::SocketTurn turn = pwnet::decideSocket(impl->policy, pwnet::SocketCall::Send, now, false, 0);
    // Must come before settle: it sets flushNow or tailFlush, which settle then acts on.
    pwnet::noteSent(impl->core, now);
    bool waited = pwnet::settle(*impl);
    if (turn.service) {
        pwnet::publishPolicy(*impl);
        // The policy is published first so the network thread reads the choice this call just
        // made; taking in the socket is a system call, so the send counts as having waited.
        pwnet::serviceOnce(*impl);
        waited = true;
    }
    endSend(*impl, now, waited);
    return true;
}

unsigned RakPeerInterface::SendEach(const OutgoingMessage* messages, unsigned count, PacketPriority,
                                    PacketReliability reliability, char orderingChannel) {
    if (!messages || count == 0)
        return 0;
    const uint8_t channel = static_cast<uint8_t>(static_cast<unsigned char>(orderingChannel) % pwnet::kChannels);
    const int64_t now = pwnet::monotonicUs();
    Lock lock(impl->mutex);
    if (!impl->host)
        return 0;
    // One noteSent covers the whole set, so all messages form a single burst; unlike Send, no
    // socket turn is taken here.
    const size_t sent = pwnet::sendMessages(impl->core, messages, count, enetFlags(reliability), channel);
    pwnet::noteSent(impl->core, now);
    endSend(*impl, now, pwnet::settle(*impl));
    return static_cast<unsigned>(sent);
}

Packet* RakPeerInterface::Receive() {
    Lock lock(impl->mutex);
    // With nothing queued, take what the socket holds now rather than wait for the thread: when
    // the thread has seen it readable, or always for an application that polls without pause.
    // One that polls at intervals makes no system call here while nothing arrives.
    bool serviced = false;
    if (impl->core.intake.waiting.empty() && impl->host) {
        // exchange clears the flag, so one readable report from the thread leads to at most one
        // service here.
        const bool readable = impl->socketReadable.exchange(false, std::memory_order_acq_rel);
        const pwnet::SocketTurn turn =
            pwnet::decideSocket(impl->policy, pwnet::SocketCall::EmptyReceive, pwnet::monotonicUs(), readable, 0);
        pwnet::publishPolicy(*impl);
        if (turn.wakeThread)
            pwnet::wake(*impl);
        if (turn.service)
            serviced = pwnet::serviceOnce(*impl) > 0;
    }
    // Acknowledgements of what was just taken in leave now (ENet sent those of a turn without
    // events itself), held packets go as the window allows, and the application's gathered sends
    // when it has worked through its input.
    if (serviced || pwnet::inputRequestFlushes(impl->core) || impl->heldPackets > 0)
        pwnet::flush(*impl);
    // Null when nothing waits.
    return pwnet::takeWaiting(impl->core);
}

unsigned RakPeerInterface::GetReceiveBacklog() const {
    Lock lock(impl->mutex);
    return static_cast<unsigned>(impl->core.intake.waitingEntries);
}

void RakPeerInterface::DeallocatePacket(Packet* packet) {
    if (!packet)
        return;
    Lock lock(impl->mutex);
    // Under the lock because releasing a packet changes the logic's intake state.
    pwnet::releasePacket(impl->core, packet);
}

void RakPeerInterface::Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections,
                            unsigned) {
    uint32_t ip;
    if (!pwnet::resolveIpv4(host, ip))
        return;
    Lock lock(impl->mutex);
    if (impl->host) {
        // perform alone sends the ping; the thread is not woken.
        pwnet::sendPing(impl->core, pwnet::currentTime(), ip, remotePort, onlyReplyOnAcceptingConnections);
        pwnet::perform(*impl);
    }
}

int RakPeerInterface::GetAveragePing(const SystemAddress systemAddress) {
    Lock lock(impl->mutex);
    Connection* c = pwnet::findByAddress(impl->core, systemAddress);
    if (!c || c->state != ConnState::Connected || c->pingSamples.empty())
        return -1;
    uint64_t sum = 0;
    for (uint32_t s : c->pingSamples)
        sum += s;
    // Integer mean of the samples, e.g. 40, 50 and 61 give 151 / 3 = 50; -1 means not connected or
    // no samples yet.
    return static_cast<int>(sum / c->pingSamples.size());
}

void RakPeerInterface::SetOccasionalPing(bool doPing) {
    Lock lock(impl->mutex);
    impl->core.handshake.occasionalPing = doPing;
}

void RakPeerInterface::SetTimeoutTime(RakNetTime timeMS, const SystemAddress) {
    Lock lock(impl->mutex);
    // Floor of 100 ms, e.g. 50 becomes 100; stored for later connections and applied now to each
    // connection that has an ENet peer.
    impl->timeoutMs = timeMS < 100 ? 100 : timeMS;
    for (auto& c : impl->core.connections)
        if (c->link != pwnet::kNoLink)
            pwnet::applyTimeout(*impl, &impl->host->peers[c->link]);
}

void RakPeerInterface::AddToBanList(const char* IP, RakNetTime milliseconds) {
    Lock lock(impl->mutex);
    // The ban's time is counted from the monotonic clock, the same one IsBanned checks against.
    impl->core.offline.bans.add(IP, milliseconds, pwnet::monotonicMs());
}

void RakPeerInterface::RemoveFromBanList(const char* IP) {
    Lock lock(impl->mutex);
    impl->core.offline.bans.remove(IP);
}

void RakPeerInterface::ClearBanList() {
    Lock lock(impl->mutex);
    impl->core.offline.bans.clear();
}

bool RakPeerInterface::IsBanned(const char* IP) {
    Lock lock(impl->mutex);
    return impl->core.offline.bans.matchesText(IP, pwnet::monotonicMs());
}

const char* RakPeerInterface::GetLocalIP(unsigned int index) {
    Lock lock(impl->mutex);
    if (impl->localIps.empty())
        impl->localIps = pwnet::localIpv4Addresses();
    // The list is read on the first call and then cached, so later address changes are not seen;
    // an index out of range gives an empty string.
    return index < impl->localIps.size() ? impl->localIps[index].c_str() : "";
}

SystemAddress RakPeerInterface::GetInternalID(const SystemAddress systemAddress) const {
    Lock lock(impl->mutex);
    if (systemAddress == UNASSIGNED_SYSTEM_ADDRESS)
        return impl->host ? impl->core.bound : UNASSIGNED_SYSTEM_ADDRESS;
    Connection* c = pwnet::findByAddress(impl->core, systemAddress);
    return c && c->state == ConnState::Connected ? c->remoteInternal : UNASSIGNED_SYSTEM_ADDRESS;
}

SystemAddress RakPeerInterface::GetExternalID(const SystemAddress target) const {
    SystemAddress id;
    GetExternalIDs(&target, &id, 1);
    return id;
}

void RakPeerInterface::GetExternalIDs(const SystemAddress* targets, SystemAddress* ids, unsigned count) const {
    Lock lock(impl->mutex);
    for (unsigned i = 0; i < count; ++i) {
        if (targets[i] == UNASSIGNED_SYSTEM_ADDRESS) {
            // The unassigned target gives core.lastExternal; both arrays must hold count entries.
            ids[i] = impl->core.lastExternal;
            continue;
        }
        Connection* c = pwnet::findByAddress(impl->core, targets[i]);
        ids[i] = c && c->state == ConnState::Connected ? c->externalId : UNASSIGNED_SYSTEM_ADDRESS;
    }
}

RakNetStatistics* RakPeerInterface::GetStatistics(const SystemAddress systemAddress) {
    Lock lock(impl->mutex);
    Connection* c = pwnet::findByAddress(impl->core, systemAddress);
    if (!c || c->state != ConnState::Connected || c->link == pwnet::kNoLink)
        return nullptr;
    // ENet's counters are folded into c->stats first, since ENet restarts them every few seconds.
    pwnet::sampleEnetCounters(*impl, *c);
    const ENetPeer* p = &impl->host->peers[c->link];
    impl->statsOut = c->stats;
    impl->statsOut.unconnectedNotesDropped = impl->core.intake.unconnectedDropped;
    // ENet keeps loss as a fraction scaled by ENET_PEER_PACKET_LOSS_SCALE; dividing gives 0 to 1.
    impl->statsOut.packetLoss = static_cast<double>(p->packetLoss) / static_cast<double>(ENET_PEER_PACKET_LOSS_SCALE);
    impl->statsOut.roundTripTime = p->roundTripTime;
    impl->statsOut.roundTripTimeVariance = p->roundTripTimeVariance;
    // statsOut is one record per peer, overwritten by the next call.
    return &impl->statsOut;
}

namespace RakNetworkFactory {
RakPeerInterface* GetRakPeerInterface() { return new RakPeerInterface; }
void DestroyRakPeerInterface(RakPeerInterface* peer) { delete peer; }
}  // namespace RakNetworkFactory
