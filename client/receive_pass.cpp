/*
 * Drains the peer's packets on each update and routes them. Transport events such as accepted,
 * failed or lost connections drive the follow-up attempts and the game list. Records with an
 * identifier at or above ID_USER_PACKET_ENUM are checked, get their transit time and go to
 * handlers from a fixed table. Those handlers either update the game list, login verdicts and
 * server links, or copy the record into a per-type store and queue a pointer to the copy. The game
 * reads that queue through getCmdCount and getCmd until clearCache empties queue and stores
 * together.
 */
#include <algorithm>
#include <cstring>

#include "client/manager_core.h"
#include "net/address_text.h"
#include "protocol/record_handlers.h"
#include "protocol/text.h"
#include "protocol/transit_time.h"

using namespace KSTMP;

namespace {

// Hands the packet back to the peer when its turn ends, however it ends.
struct PacketRelease {
    RakPeerInterface* peer;
    Packet* packet;
    // Also runs when receivePacket throws, so the catch in update leaves no packet unreleased.
    ~PacketRelease() { peer->DeallocatePacket(packet); }
};

// Adds this hop's delay to the transit time of a time-stamped record, in the packet itself.
void addTransitTimeInPlace(unsigned char* data, size_t length) {
    // Only a packet that starts with ID_TIMESTAMP and is long enough for a whole BaseCommand
    // carries the stamp and transit fields.
    if (length < sizeof(BaseCommand) || data[0] != ID_TIMESTAMP) return;
    uint32_t stamp;
    uint16_t transit;
    // The fields are copied out with memcpy because the packet bytes need not be aligned for the
    // record's layout.
    std::memcpy(&stamp, data + offsetof(BaseCommand, timeStamp), sizeof stamp);
    std::memcpy(&transit, data + offsetof(BaseCommand, transitTime), sizeof transit);
    transit = protocol::addTransitTime(transit, RakNet::GetTime(), stamp);
    // Written back into the packet, so the handler's copy of the record carries the new transit
    // time.
    std::memcpy(data + offsetof(BaseCommand, transitTime), &transit, sizeof transit);
}

}  // namespace

void ManagerCore::update() {
    if (!peer) return;
    try {
        // Finished lookups are taken first, so the addresses they found are dialled before this
        // pass's packets are handled.
        takeLookups();
        const SystemAddress self = peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS);
        while (Packet* packet = peer->Receive()) {
            PacketRelease release{peer, packet};
            // The release object still hands this packet back on return.
            if (packet->systemAddress == self) return;  // the rest waits for the next pass
            receivePacket(packet);
        }
    } catch (...) {
        addMessage("MP:E-xeption in RAROREzovedodidAdizora::update");
    }
}

void ManagerCore::receivePacket(Packet* packet) {
    const SystemAddress sender = packet->systemAddress;
    // A time-stamped packet must reach past the stamp to packetID before an identifier can be read
    // from it.
    if (packet->length == 0 || (packet->data[0] == ID_TIMESTAMP && packet->length <= offsetof(BaseCommand, packetID))) {
        // Nothing, or a time stamp marker too short to name anything.
        addMessage(formatLine("MP: Received: %s send an unhandled RakNet package: %i\n", sender.ToString(true),
                              packet->length ? int(packet->data[0]) : -1));
        return;
    }
    const uint8_t id = protocol::packetIdentifier(packet->data, packet->length);
    if (id >= ID_USER_PACKET_ENUM) {
        receiveRecord(packet, id);
        return;
    }
    // A time-stamped packet is a peer's data: a transport identifier behind the stamp is
    // reported, never taken for the transport's own event.
    switch (packet->data[0] == ID_TIMESTAMP ? int(ID_TIMESTAMP) : int(id)) {
    case ID_CONNECTION_REQUEST_ACCEPTED:
        addMessage("MP: Receiveed: Connection was accepted");
        // A success ends every attempt queued to follow the one to this address.
        attemptEnded(sender, true);
        break;
    case ID_CONNECTION_ATTEMPT_FAILED:
        addMessage("MP: Received: Connection attempt failed says ");
        attemptEnded(sender, false);
        break;
    case ID_ALREADY_CONNECTED:
        addMessage("MP: Received: This was reconnection");
        // An already-connected reply counts as a failed attempt, so a queued follower is started.
        attemptEnded(sender, false);
        break;
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
    case ID_INTAKE_OVERFLOW: {
        const FakeAddress gone(sender.binaryAddress, sender.port);
        // Every game the lost server announced is dropped, and the list is marked changed for the
        // game.
        gameList.erase(std::remove_if(gameList.begin(), gameList.end(), [&](const GameType& g) { return g.origin == gone; }),
                       gameList.end());
        gameListChanged = true;
        break;
    }
    case ID_PONG:
        addMessage("MP: Got a pong");
        // A pong from a server with no listed game, such as a reply to the broadcast ping of
        // scanServers, is dialled through its dotted text.
        if (!findGame(FakeAddress(sender.binaryAddress, sender.port)) && sender != UNASSIGNED_SYSTEM_ADDRESS)
            addConnection(sender.ToString(false), sender.port);
        break;
    case ID_NO_FREE_INCOMING_CONNECTIONS:
    case ID_RSA_PUBLIC_KEY_MISMATCH:
    case ID_CONNECTION_BANNED:
    case ID_INVALID_PASSWORD:
        // A refused attempt: the one following it starts; the line is that of any other message.
        attemptEnded(sender, false);
        [[fallthrough]];
    default:
        addMessage(formatLine("MP: Received: %s send an unhandled RakNet package: %i\n", sender.ToString(true),
                              int(packet->data[0])));
        break;
    }
}

void ManagerCore::receiveRecord(Packet* packet, uint8_t id) {
    // The records the client takes. The empty command and SlotInfo are taken and left alone,
    // neither checked nor read.
    static constexpr auto handlers = protocol::handlerTable<ManagerCore&, const SystemAddress&>(
        protocol::accept<BaseCommand>(),
        protocol::on<&ManagerCore::onNotifier>(),
        protocol::on<&ManagerCore::storeAndQueue<Coordinates>>(),
        protocol::on<&ManagerCore::storeAndQueue<Damagelevel>>(),
        protocol::on<&ManagerCore::storeAndQueue<ShipInfo>>(),
        protocol::on<&ManagerCore::storeAndQueue<WeatherInfo>>(),
        protocol::on<&ManagerCore::storeAndQueue<CannonShot>>(),
        protocol::accept<SlotInfo>(),
        protocol::on<&ManagerCore::onConnectionStatus>(),
        protocol::on<&ManagerCore::storeAndQueue<simplePosition>>(),
        protocol::on<&ManagerCore::onGameType>(),
        protocol::on<&ManagerCore::onServerLink>(),
        protocol::on<&ManagerCore::storeAndQueue<BuoyInfo>>(),
        protocol::on<&ManagerCore::storeAndQueue<Chat>>(),
        protocol::on<&ManagerCore::storeAndQueue<TeamScore>>(),
        protocol::on<&ManagerCore::storeAndQueue<RespawnShip>>(),
        protocol::on<&ManagerCore::storeAndQueue<PlayerInfo>>(),
        protocol::on<&ManagerCore::storeAndQueue<CannonTarget>>(),
        protocol::on<&ManagerCore::storeAndQueue<VersionUpdate>>(),
        protocol::on<&ManagerCore::storeAndQueue<PirateResultsReply>>());

    unsigned char* data = packet->data;
    const SystemAddress sender = packet->systemAddress;
    const auto* entry = protocol::findHandler(handlers, id);
    // Only entries with a handler are checked for form; accepted-only records pass unchecked. The
    // check runs before the transit time is written, so a malformed packet is left as it came.
    if (entry && entry->call && !protocol::isWellFormedRecord(data, packet->length)) {
        addMessage(formatLine("MP: Received %s send a malformed KST package: %i, %u bytes", sender.ToString(true),
                              int(id), packet->length));
        return;
    }
    addTransitTimeInPlace(data, packet->length);
    // Every record that passed the check is logged by identifier, handled or not.
    addMessage(formatLine("MsgID: %i\n", int(id)));
    if (!entry) {
        addMessage(formatLine("MP: Received %s send an unhandled KST package: %i\n", sender.ToString(true), int(id)));
        return;
    }
    // The handler reads the record in place from the packet bytes, and update releases the packet
    // once this returns, so anything kept must be copied.
    if (entry->call) entry->call(data, *this, sender);
}

void ManagerCore::onNotifier(const SystemAddress& sender, const Notifier* notifier) {
    if (notifier->code == ntf_login_result) {
        // The latest login result from a server replaces any earlier one, including the 0 set by
        // sendLogin.
        loginVerdicts[sender] = notifier->param;
    } else if (notifier->code == ntf_pong && !notifier->origin.isUnassigned()) {
        if (GameType* game = findGame(notifier->origin)) {
            game->transitTime = notifier->transitTime;
            // When the pong's parameter differs from the listed reserved slots, the server's game
            // modes are asked for again; its GameType reply then overwrites the entry.
            if (game->reservedSlots != notifier->param) sendNotifier(ntf_game_modes_request, notifier->origin);
            gameListChanged = true;
        }
    }
    // Every notifier is also queued for the game, whatever its code.
    storeAndQueue(sender, notifier);
}

void ManagerCore::onConnectionStatus(const SystemAddress&, const ConnectionStatus* status) {
    if (GameType* game = findGame(status->origin)) game->phase = status->phase;
}

void ManagerCore::onGameType(const SystemAddress&, const GameType* received) {
    GameType* game = findGame(received->origin);
    // A new origin is added and asked for its server links, and a known one is overwritten. A
    // record with an unassigned origin changes no entry but still marks the list changed. Adding
    // may move gameList, so pointers from getGame go stale.
    if (!game && !received->origin.isUnassigned()) {
        sendNotifier(ntf_server_links_request, received->origin);
        gameList.push_back(*received);
    } else if (game && !received->origin.isUnassigned()) {
        *game = *received;
    }
    gameListChanged = true;
}

void ManagerCore::onServerLink(const SystemAddress&, const ServerLink* link) {
    const std::string ip = protocol::readText(link->ip);
    uint32_t binary;
    if (!pwnet::parseIpv4(ip.c_str(), binary)) {
        // A name: looked up once; the address it names then counts as any linked address.
        if (ip.empty() || link->port == 0 || !namedLinks.emplace(ip, link->port).second) return;
        NameLookup lookup;
        lookup.name = ip;
        lookup.port = link->port;
        lookup.fromLink = true;
        lookups.start(std::move(lookup));
        return;
    }
    const SystemAddress address(binary, link->port);
    if (std::find(serverLinks.begin(), serverLinks.end(), address) == serverLinks.end()) {
        serverLinks.push_back(address);
        // addConnection parses the same dotted text again and dials it at once.
        addConnection(ip, link->port);
    }
}

template <class R>
void ManagerCore::storeAndQueue(const SystemAddress&, const R* record) {
    std::deque<R>& store = std::get<std::deque<R>>(stores);
    store.emplace_back();
    // The record is copied byte for byte into a new element at the back of its store. A deque
    // keeps earlier elements in place as it grows at the back, so queued pointers stay valid until
    // clearCache.
    std::memcpy(static_cast<void*>(&store.back()), record, sizeof(R));
    commandQueue.push_back(&store.back());
}

BaseCommand* ManagerCore::getCmd(int index) const {
    // An index outside the queue gives null instead of failing.
    if (index < 0 || size_t(index) >= commandQueue.size()) return nullptr;
    return commandQueue[size_t(index)];
}

void ManagerCore::clearCache() {
    commandQueue.clear();
    // The stores are emptied with the queue, so every pointer handed out by getCmd is left
    // dangling.
    std::apply([](auto&... store) { (store.clear(), ...); }, stores);
}

bool ManagerCore::getMessage(char* out) {
    if (messages.empty() || !out) return false;
    const std::string& line = messages.front();
    // out must hold messageCut plus one bytes: a 600-character line copies 510 characters and puts
    // the terminator at out[510].
    const size_t n = std::min(line.size(), messageCut);
    std::memcpy(out, line.data(), n);
    out[n] = '\0';
    messages.pop_front();
    return true;
}
