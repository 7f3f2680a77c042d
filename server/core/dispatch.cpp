#include "server/core/dispatch.h"

#include "net/rak_peer.h"
#include "platform/console.h"
#include "protocol/record_handlers.h"
#include "protocol/records.h"
#include "server/config/event_log.h"
#include "server/core/flood_guard.h"
#include "server/core/lobby.h"
#include "server/core/login.h"
#include "server/core/master_server.h"
#include "server/core/notifier_dispatch.h"
#include "server/send/send.h"
#include "server/send/traffic_report.h"
#include "server/session/buoys.h"
#include "server/session/players.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "server/session/ship_registry.h"

using platform::consolePrint;

namespace {

void onTransportMessage(int identifier, const SystemAddress& sender) {
    const char* from = addressText(sender);
    switch (identifier) {
    case ID_PING: consolePrint("Got a ping from %s\n", from); break;
    case ID_CONNECTION_REQUEST_ACCEPTED:
    case ID_CONNECTION_ATTEMPT_FAILED:
    case ID_ALREADY_CONNECTED: break;
    case ID_NEW_INCOMING_CONNECTION:
        if (!floodConnectionOpened(sender))
            break;
        consolePrint("New connection %s\n", from);
        logEvent("connect", "address=%s", from);
        sendGameType(sender);
        break;
    case ID_DISCONNECTION_NOTIFICATION:
        consolePrint("Connection was disconnected %s\n", from);
        logEvent("disconnect", "address=%s", from);
        floodConnectionEnded(sender);
        remove_player(sender);
        break;
    case ID_CONNECTION_LOST:
        consolePrint("Connection lost: %s\n", from);
        logEvent("lost", "address=%s", from);
        floodConnectionEnded(sender);
        remove_player(sender);
        break;
    case ID_INTAKE_OVERFLOW:
        consolePrint("%s sent more than the server can take in; connection closed\n", from);
        logEvent("refuse", "reason=intake address=%s", from);
        floodConnectionEnded(sender);
        remove_player(sender);
        break;
    case ID_MODIFIED_PACKET: consolePrint("ID_MODIFIED_PACKET from %s\n", from); break;
    case ID_PONG: consolePrint("Got a pong from %s\n", from); break;
    default: consolePrint("%s send an unhandled RakNet package: %i\n", from, identifier); break;
    }
}

void onEmpty(const SystemAddress& sender, KSTMP::BaseCommand*) {
    consolePrint("empty command: %s\n", addressText(sender));
}

void onSlotInfo(const SystemAddress& sender, KSTMP::SlotInfo* record) {
    on_slot_info(sender, record);
    sendGameType(sender);
}

void onConnectionStatus(const SystemAddress& sender, KSTMP::ConnectionStatus*) { send_phase_to(sender); }

void onChat(const SystemAddress&, KSTMP::Chat* record) {
    sendToPlayers(record, true);
    consolePrint("Received a chat message, sending to all\n");
}

void onCannonTarget(const SystemAddress&, KSTMP::CannonTarget* record) { sendToPlayers(record, true); }

// False, with a console line and an event, for a master server's record from another sender.
bool fromMaster(const char* record, const SystemAddress& sender) {
    if (takenFromMaster(trustedMaster, sender))
        return true;
    consolePrint("Dropped %s from %s: not the master server\n", record, addressText(sender));
    logEvent("refuse", "reason=not_master record=%s address=%s", record, addressText(sender));
    return false;
}

void onVerifyLoginResult(const SystemAddress& sender, KSTMP::VerifyLoginResult* record) {
    if (fromMaster("VerifyLoginResult", sender))
        handleVerifyLoginResult(sender, record);
}

void onVerifyStats(const SystemAddress& sender, KSTMP::VerifyStatsResult* record) {
    if (fromMaster("VerifyStatsResult", sender))
        onVerifyStatsResult(sender, record);
}

void onVersionUpdate(const SystemAddress& sender, KSTMP::VersionUpdate* record) {
    if (!fromMaster("VersionUpdate", sender))
        return;
    consolePrint("Got a new version for player %s\n", addressText(record->player.toSystemAddress()));
    record->target = record->player;
    sendRecord(record);
}

// Every record the server takes, by identifier; weather, cannon shots and update checks are
// only counted.
constexpr auto handlers = protocol::handlerTable<const SystemAddress&>(
    protocol::on<&onEmpty>(),
    protocol::on<&onNotifier>(),
    protocol::on<&onCoordinates>(),
    protocol::on<&onDamagelevel>(),
    protocol::on<&onShipInfo>(),
    protocol::accept<KSTMP::WeatherInfo>(),
    protocol::accept<KSTMP::CannonShot>(),
    protocol::on<&onSlotInfo>(),
    protocol::on<&onConnectionStatus>(),
    protocol::on<&onSimplePosition>(),
    protocol::on<&handleLogIn>(),
    protocol::on<&on_buoy_info>(),
    protocol::on<&onChat>(),
    protocol::on<&on_player_info>(),
    protocol::on<&onVerifyLoginResult>(),
    protocol::on<&onVerifyStats>(),
    protocol::on<&onCannonTarget>(),
    protocol::on<&onVersionUpdate>(),
    protocol::accept<KSTMP::CheckForUpdate>());

}  // namespace

bool takenFromMaster(const MasterServer& master, const SystemAddress& sender) {
    if (!master.set)
        return true;
    return master.resolved && sender.binaryAddress == master.ip && (master.port == 0 || sender.port == master.port);
}

void dispatchPacket(Packet* packet) {
    if (packet == nullptr || packet->data == nullptr || packet->length == 0)
        return;
    const SystemAddress sender = packet->systemAddress;
    // Only the transport's own packets lead with one of its identifiers; a time-stamped packet is
    // a peer's data whatever its sixth byte says.
    if (packet->data[0] < ID_USER_PACKET_ENUM && packet->data[0] != ID_TIMESTAMP) {
        onTransportMessage(packet->data[0], sender);
        return;
    }
    const int identifier = protocol::packetIdentifier(packet->data, packet->length);
    if (identifier < ID_USER_PACKET_ENUM) {
        // A transport identifier behind a time stamp: reported, never acted on, never counted.
        consolePrint("%s send an unhandled RakNet package: %i\n", addressText(sender), identifier);
        return;
    }
    countReceived(identifier);
    switch (protocol::dispatchRecord(handlers, packet->data, packet->length, sender)) {
    case protocol::Dispatch::unknown:
        consolePrint("%s send an unhandled KST package: %i\n", addressText(sender), identifier);
        break;
    case protocol::Dispatch::malformed:
        consolePrint("%s sent a malformed record, dropped: %i (%u bytes)\n", addressText(sender), identifier,
                     packet->length);
        logEvent("refuse", "reason=malformed address=%s identifier=%i bytes=%u", addressText(sender), identifier,
                 packet->length);
        break;
    case protocol::Dispatch::handled: break;
    }
}
