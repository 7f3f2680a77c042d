/*
 * Runs the client side of the connection to battle servers over one peer. openConnection creates
 * and starts the peer. addConnection and connectTo dial servers, either directly or through name
 * lookups. The receive pass fills the game list, login verdicts and record queue that the
 * accessors here read. Each address dialled is kept in knownServers, so later pings, game list
 * requests and reconnects reach it again. Most operations check for a peer first, so they do
 * nothing before openConnection or after closeConnection. closeConnection empties all of this
 * state before the peer is shut down.
 */
#include "client/manager_core.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "net/address_text.h"
#include "protocol/login_verdicts.h"

using namespace KSTMP;

namespace {

// The port is cut to 16 bits, so 70000 becomes 4464.
SystemAddress addressOf(const std::string& ip, int port) {
    SystemAddress address;
    address.SetBinaryAddress(ip.c_str());
    address.port = static_cast<unsigned short>(port);
    return address;
}

SystemAddress addressOf(const FakeAddress& f) { return f.toSystemAddress(); }

}  // namespace

std::string formatLine(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would have, so a 2000-character result gives n
    // of 2000 and only the 1023 characters that fit before the terminator are kept; an encoding
    // error gives an empty line.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return std::string();
    return std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

ManagerCore::ManagerCore() = default;

ManagerCore::~ManagerCore() { closeConnection(); }

void ManagerCore::openConnection() {
    // Calling again starts over: the old peer and everything learned through it are dropped first.
    if (peer) closeConnection();
    peer = RakNetworkFactory::GetRakPeerInterface();
    peer->SetOccasionalPing(true);
    SocketDescriptor socket;
    socket.port = clientPort;
    bool started = peer->Startup(maxConnections, peerSleepMs, &socket, 1);
    if (!started) {
        // Another game or bot on this machine holds the port: let the system choose one.
        socket.port = 0;
        started = peer->Startup(maxConnections, peerSleepMs, &socket, 1);
        // The port in the message is read back from the started peer, so it is the one the system
        // picked.
        if (started)
            addMessage(formatLine("MP: Local port %u is taken, using port %u instead", unsigned(clientPort),
                                  unsigned(peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS).port)));
    }
    // With both tries failed, only the error line is logged and incoming connections are not
    // enabled.
    if (!started) {
        addMessage("MP: Error -> Failed to initialize connection");
        return;
    }
    peer->SetMaximumIncomingConnections(maxConnections);
}

void ManagerCore::closeConnection() {
    if (!peer) return;
    gameList.clear();
    knownServers.clear();
    loginVerdicts.clear();
    serverLinks.clear();
    namedLinks.clear();
    followingAttempts.clear();
    // Lookups still waiting or running are dropped, so their results cannot dial servers through a
    // later peer.
    lookups.forget();
    // Connections are closed while the peer still runs, before Shutdown.
    clearConnections();
    peer->Shutdown(shutdownBlockMs, 0);
    RakNetworkFactory::DestroyRakPeerInterface(peer);
    peer = nullptr;
    serverConnected = false;
}

void ManagerCore::closeConnection(SystemAddress address) {
    if (peer) peer->CloseConnection(address, true, 0);
}

void ManagerCore::clearConnections() {
    closeAllButConnection(UNASSIGNED_SYSTEM_ADDRESS);
}

void ManagerCore::closeAllButConnection(SystemAddress keep) {
    if (!peer) return;
    SystemAddress connected[maxConnections];
    unsigned short count = maxConnections;
    // GetConnectionList takes the array size in count and writes back how many it filled; the loop
    // also stays within the array.
    if (!peer->GetConnectionList(connected, &count)) return;
    for (unsigned short i = 0; i < count && i < maxConnections; ++i)
        if (connected[i] != keep) peer->CloseConnection(connected[i], true, 0);
}

bool ManagerCore::addConnection(const std::string& ip, int port) {
    if (!peer) return false;
    const unsigned short remotePort = static_cast<unsigned short>(port);
    uint32_t binary;
    // Dotted text is dialled at once; anything else is taken for a host name.
    if (pwnet::parseIpv4(ip.c_str(), binary)) return connectTo(SystemAddress(binary, remotePort));
    // An empty name, or a port that truncates to 0 such as 65536, is refused before any lookup
    // starts.
    if (ip.empty() || remotePort == 0) return false;
    // A name: looked up on the lookup worker, connected by a later receive pass.
    NameLookup lookup;
    lookup.name = ip;
    lookup.port = remotePort;
    lookups.start(std::move(lookup));
    // True here only means the lookup was started; a failed lookup shows later as a log line from
    // takeLookups.
    return true;
}

bool ManagerCore::connectTo(const SystemAddress& address) {
    // An existing connection counts as success without a new attempt.
    if (peer->IsConnected(address, false, false)) return true;
    if (std::find(knownServers.begin(), knownServers.end(), address) == knownServers.end())
        knownServers.push_back(address);
    if (peer->Connect(address.ToString(false), address.port, "", 0, 0)) return true;
    // An attempt to this address is under way: this one follows it.
    if (!peer->IsConnected(address, true, false)) return false;
    ++followingAttempts[address];
    return true;
}

void ManagerCore::attemptEnded(const SystemAddress& address, bool connected) {
    auto it = followingAttempts.find(address);
    if (it == followingAttempts.end()) return;
    // Each failure uses up one follower and starts it at once. With a count of 2, the first
    // failure leaves 1 and reconnects; the second erases the entry and reconnects; a third failure
    // finds no entry and stops. One success ends all followers.
    if (connected || --it->second == 0) followingAttempts.erase(it);
    if (!connected) peer->Connect(address.ToString(false), address.port, "", 0, 0);
}

void ManagerCore::takeLookups() {
    for (const NameLookup& lookup : lookups.takeEnded()) {
        if (!lookup.found) {
            addMessage(formatLine("MP: Error -> Failed to resolve host %s", lookup.name.c_str()));
            continue;
        }
        const SystemAddress address(lookup.ip, lookup.port);
        if (lookup.fromLink) {
            // A linked address already reached through a dotted link or an earlier lookup is not
            // dialled again.
            if (std::find(serverLinks.begin(), serverLinks.end(), address) != serverLinks.end()) continue;
            serverLinks.push_back(address);
        }
        connectTo(address);
    }
}

void ManagerCore::reopenAllConnections() {
    if (!peer) return;
    for (const SystemAddress& address : knownServers)
        if (!peer->IsConnected(address, false, false)) peer->Connect(address.ToString(false), address.port, "", 0, 0);
}

void ManagerCore::scanServers() {
    // The broadcast ping reaches servers on the local network; receivePacket dials those whose
    // pong names no listed game.
    if (peer) peer->Ping(lanSearchAddress, lanSearchPort, false, 0);
}

void ManagerCore::askGameLists() {
    if (!peer) return;
    for (const SystemAddress& address : knownServers)
        if (peer->IsConnected(address, false, false)) sendNotifier(ntf_game_modes_request, FakeAddress(address.binaryAddress, address.port));
}

void ManagerCore::pingServers() {
    if (!peer) return;
    for (const SystemAddress& address : knownServers)
        if (peer->IsConnected(address, false, false)) sendNotifier(ntf_ping, FakeAddress(address.binaryAddress, address.port));
}

GameType* ManagerCore::findGame(const FakeAddress& origin) {
    for (GameType& game : gameList)
        if (game.origin == origin) return &game;
    return nullptr;
}

// The pointer points into gameList and stays valid only until the receive pass adds or erases
// entries.
GameType* ManagerCore::getGame(const FakeAddress& key) { return findGame(key); }

void ManagerCore::setUNamePwd(const std::string& userName, const std::string& password) {
    // Verdicts were given for the old credentials, so all are dropped.
    loginVerdicts.clear();
    storedUserName = userName;
    storedPassword = password;
}

void ManagerCore::setVersion(float version) {
    loginVerdicts.clear();
    storedVersion = version;
}

void ManagerCore::forgetVerdictOf(const SystemAddress& address) {
    auto it = loginVerdicts.find(address);
    // Only a server already in the map is reset to 0; isAccepted then reports 0 until a new login
    // result arrives.
    if (it != loginVerdicts.end()) it->second = 0;
}

void ManagerCore::sendLogin(LogIn* login, const std::string& ip, int port) {
    if (!login) return;
    const SystemAddress address = addressOf(ip, port);
    login->target = address;
    sendCmd(login);
    // The reset follows the send; replies are only read by a later update, so the new verdict
    // always replaces the 0.
    forgetVerdictOf(address);
}

void ManagerCore::sendLogin(LogIn* login, const FakeAddress& game) {
    const GameType* entry = findGame(game);
    // Without a listed game there is no server to log in to, so nothing is sent.
    if (!login || !entry) return;
    login->target = entry->origin;
    const SystemAddress address = addressOf(entry->origin);
    sendCmd(login);
    forgetVerdictOf(address);
}

int ManagerCore::isAccepted(const FakeAddress& server) const {
    auto it = loginVerdicts.find(addressOf(server));
    // The raw verdict number, 0 when none was received or it was reset.
    return it == loginVerdicts.end() ? 0 : it->second;
}

bool ManagerCore::isAccepted(const std::string& ip, int port) const {
    auto it = loginVerdicts.find(addressOf(ip, port));
    // Only the accepted verdict gives true; refusals and unknown servers both give false.
    return it != loginVerdicts.end() && it->second == protocol::verdictAccepted;
}

SystemAddress ManagerCore::getPlayerStr() const {
    return peer ? peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS) : UNASSIGNED_SYSTEM_ADDRESS;
}

bool ManagerCore::amIHost() {
    if (!peer) return false;
    // The host is judged by the first connected system: it runs here if its address is this
    // machine's own, a loopback address or one of the local interface addresses.
    const SystemAddress first = peer->GetSystemAddressFromIndex(0);
    if (first == UNASSIGNED_SYSTEM_ADDRESS) return false;
    if (peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS).binaryAddress == first.binaryAddress) return true;
    // The own address is one of several on this machine; a server reached over loopback or
    // over another local address runs here too.
    if ((first.binaryAddress & 0xFF) == 127) return true;
    for (unsigned i = 0;; ++i) {
        const char* local = peer->GetLocalIP(i);
        // Local addresses are read index by index until GetLocalIP gives null or empty text; no
        // match by then means the server runs elsewhere.
        if (!local || !*local) return false;
        SystemAddress address;
        address.SetBinaryAddress(local);
        if (address.binaryAddress == first.binaryAddress) return true;
    }
}

bool ManagerCore::isMyShip(const ShipInfo* ship) const {
    if (!peer || !ship) return false;
    // Ownership is equality with the peer's own address, port included.
    return ship->owner == peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS);
}
