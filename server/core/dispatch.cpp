/*
 * Routes each received packet. Transport messages (a first byte below ID_USER_PACKET_ENUM that is
 * not a time stamp) go to onTransportMessage, which keeps the flood guard and session in step with
 * connections opening and ending and greets each accepted connection with the game-type record.
 * Every other packet is counted and handed to protocol::dispatchRecord with the handlers table.
 * There, the gated and toSession wrappers first check the sender's standing through mayAct, and
 * the master server's records first pass fromMaster. Console lines go through lineAllowed per
 * host, and refusals also reach the event log.
 */
#include "server/core/dispatch.h"

#include <string_view>

#include "net/rak_peer.h"
#include "platform/console.h"
#include "protocol/login_verdicts.h"
#include "protocol/notifier_codes.h"
#include "protocol/record_handlers.h"
#include "protocol/records.h"
#include "server/config/line_budget.h"
#include "server/config/event_log.h"
#include "server/config/server_settings.h"
#include "server/core/admission.h"
#include "server/core/flood_guard.h"
#include "server/core/lobby.h"
#include "server/core/login.h"
#include "server/core/master_server.h"
#include "server/core/notifier_dispatch.h"
#include "server/send/send.h"
#include "server/send/traffic_report.h"
#include "server/session/session_seam.h"

using platform::consolePrint;

namespace {

// The identifier is the packet's first byte. The three ways a connection ends (disconnect, lost,
// intake overflow) run the same cleanup in the same order: the flood guard's entry, then
// forgetConnection, then the session's departure.
void onTransportMessage(int identifier, const SystemAddress& sender) {
    const char* from = addressText(sender);
    switch (identifier) {
    case ID_PING:
        if (lineAllowed(LineKind::ping, sender))
            consolePrint("Got a ping from %s\n", from);
        break;
    case ID_CONNECTION_REQUEST_ACCEPTED:
    case ID_CONNECTION_ATTEMPT_FAILED:
    case ID_ALREADY_CONNECTED: break;
    case ID_NEW_INCOMING_CONNECTION:
        // The address is forgotten before the flood guard decides. A connection the guard refuses
        // has already been closed by it, and it gets no console line, no event and no game-type
        // record.
        forgetConnection(sender);
        if (!floodConnectionOpened(sender))
            break;
        consolePrint("New connection %s\n", from);
        logEvent("connect", "address=%s", from);
        // The new connection is told the server's state at once, before it sends any record.
        sendGameType(sender);
        break;
    case ID_DISCONNECTION_NOTIFICATION:
        consolePrint("Connection was disconnected %s\n", from);
        logEvent("disconnect", "address=%s", from);
        floodConnectionEnded(sender);
        forgetConnection(sender);
        sessionDeparture(sender);
        break;
    case ID_CONNECTION_LOST:
        consolePrint("Connection lost: %s\n", from);
        logEvent("lost", "address=%s", from);
        floodConnectionEnded(sender);
        forgetConnection(sender);
        sessionDeparture(sender);
        break;
    case ID_INTAKE_OVERFLOW:
        consolePrint("%s sent more than the server can take in; connection closed\n", from);
        logEvent("refuse", "reason=intake address=%s", from);
        floodConnectionEnded(sender);
        forgetConnection(sender);
        sessionDeparture(sender);
        break;
    case ID_MODIFIED_PACKET:
        if (lineAllowed(LineKind::unhandled, sender))
            consolePrint("ID_MODIFIED_PACKET from %s\n", from);
        break;
    case ID_PONG:
        if (lineAllowed(LineKind::unhandled, sender))
            consolePrint("Got a pong from %s\n", from);
        break;
    default:
        if (lineAllowed(LineKind::unhandled, sender))
            consolePrint("%s send an unhandled RakNet package: %i\n", from, identifier);
        break;
    }
}

// An empty command record is only reported; nothing else happens.
void onEmpty(const SystemAddress& sender, KSTMP::BaseCommand*) {
    if (lineAllowed(LineKind::unhandled, sender))
        consolePrint("empty command: %s\n", addressText(sender));
}

// The handler, called only when the sender stands as `needed`.
template <auto handler, Standing needed>
void gated(const SystemAddress& sender, typename protocol::HandlerEntry<handler>::Record* record) {
    using Record = typename protocol::HandlerEntry<handler>::Record;
    // The record kind's type name goes to mayAct along with the standing needed. The handler runs
    // only when mayAct agrees; otherwise the record is dropped here.
    if (mayAct(sender, needed, protocol::recordKind(protocol::recordId<Record>)->typeName))
        handler(sender, record);
}

// The record to the session, when the sender stands as `needed`.
template <class Record, Standing needed>
void toSession(const SystemAddress& sender, Record* record) {
    if (mayAct(sender, needed, protocol::recordKind(protocol::recordId<Record>)->typeName))
        sessionRecord(sender, record);
}

// The session takes the slot record first. The game-type record sent after it is built from the
// session as it now stands, including the sender's own reserved slots.
void onSlotInfo(const SystemAddress& sender, KSTMP::SlotInfo* record) {
    sessionRecord(sender, record);
    sendGameType(sender);
}

// False, with a line and an event (bounded per host), for a master server's record that the
// server does not take: from a connection that logged in as a game (a game is never the master
// server), naming no player (it would reach every connection) or its own sender, or, with
// master_server set, from any other sender.
bool fromMaster(const char* record, const SystemAddress& sender, const KSTMP::FakeAddress& named) {
    // The named player is converted once and then compared against both the unassigned address and
    // the sender.
    const SystemAddress player = named.toSystemAddress();
    const char* reason = nullptr;
    // The first matching reason wins. For example, an admitted connection that names itself is
    // reported as "player", not "own_address". The master-server address check comes only after
    // the three content checks.
    if (isAdmitted(sender) || sessionStanding(sender).player)
        reason = "player";
    else if (player == UNASSIGNED_SYSTEM_ADDRESS)
        reason = "no_player";
    else if (player == sender)
        reason = "own_address";
    else if (!takenFromMaster(trustedMaster, sender))
        reason = "not_master";
    if (reason == nullptr)
        return true;
    // Both the console line and the event depend on lineAllowed, so a host that floods refused
    // records uses up its line budget and is dropped silently after that.
    if (lineAllowed(LineKind::masterRecord, sender)) {
        // The event log keeps the short reason code, while the console gets a sentence for it.
        const char* why = std::string_view(reason) == "player"        ? "it logged in as a player"
                          : std::string_view(reason) == "no_player"   ? "it names no player"
                          : std::string_view(reason) == "own_address" ? "it names its own sender"
                                                                      : "not the master server";
        consolePrint("Dropped %s from %s: %s\n", record, addressText(sender), why);
        logEvent("refuse", "reason=%s record=%s address=%s", reason, record, addressText(sender));
    }
    return false;
}

// A login verdict reaches the login handler only when it comes from an accepted master-server
// source.
void onVerifyLoginResult(const SystemAddress& sender, KSTMP::VerifyLoginResult* record) {
    if (fromMaster("VerifyLoginResult", sender, record->player))
        handleVerifyLoginResult(sender, record);
}

void onVerifyStats(const SystemAddress& sender, KSTMP::VerifyStatsResult* record) {
    if (fromMaster("VerifyStatsResult", sender, record->player))
        sessionRecord(sender, record);
}

void onVersionUpdate(const SystemAddress& sender, KSTMP::VersionUpdate* record) {
    if (!fromMaster("VersionUpdate", sender, record->player))
        return;
    consolePrint("Got a new version for player %s\n", addressText(record->player.toSystemAddress()));
    // The target is set to the player the record names, so sendRecord forwards the notice to that
    // player instead of back to the master server.
    record->target = record->player;
    sendRecord(record);
}

// A new player entry needs a free place: the login's check alone lets two connections in
// that were admitted while one place was left. The one refused is told the game is full.
void onPlayerInfo(const SystemAddress& sender, KSTMP::PlayerInfo* record) {
    const SessionStanding standing = sessionStanding(sender);
    // The entry is refused only when it joins (joined == 1), the sender is not already a player,
    // and the count has reached the limit. With a limit of 8 and 8 players, a ninth joiner gets
    // verdictFull. A player who sends joined == 1 again is passed through.
    if (record->joined == 1 && !standing.player && standing.playerCount >= serverSettings.playerLimit) {
        if (lineAllowed(LineKind::notAdmitted, sender)) {
            consolePrint("%s: game is full; player entry refused\n", addressText(sender));
            logEvent("refuse", "reason=full record=PlayerInfo address=%s", addressText(sender));
        }
        sendNotifier(sender, KSTMP::ntf_login_result, protocol::verdictFull);
        return;
    }
    sessionRecord(sender, record);
}

// Every record the server takes, by identifier; weather, cannon shots and update checks are
// only counted.
constexpr auto handlers = protocol::handlerTable<const SystemAddress&>(
    protocol::on<&onEmpty>(),
    protocol::on<&onNotifier>(),
    protocol::on<&toSession<KSTMP::Coordinates, Standing::player>>(),
    protocol::on<&toSession<KSTMP::Damagelevel, Standing::player>>(),
    protocol::on<&toSession<KSTMP::ShipInfo, Standing::player>>(),
    protocol::accept<KSTMP::WeatherInfo>(),
    protocol::accept<KSTMP::CannonShot>(),
    protocol::on<&gated<&onSlotInfo, Standing::player>>(),
    protocol::on<&toSession<KSTMP::ConnectionStatus, Standing::anyone>>(),
    protocol::on<&toSession<KSTMP::simplePosition, Standing::player>>(),
    protocol::on<&handleLogIn>(),
    protocol::on<&toSession<KSTMP::BuoyInfo, Standing::player>>(),
    protocol::on<&toSession<KSTMP::Chat, Standing::player>>(),
    protocol::on<&gated<&onPlayerInfo, Standing::admitted>>(),
    protocol::on<&onVerifyLoginResult>(),
    protocol::on<&onVerifyStats>(),
    protocol::on<&toSession<KSTMP::CannonTarget, Standing::player>>(),
    protocol::on<&onVersionUpdate>(),
    protocol::accept<KSTMP::CheckForUpdate>());

}  // namespace

// Port 0 in the setting matches any port from the master's ip. When a master server is set but did
// not resolve, every sender is refused, even one whose ip would match.
bool takenFromMaster(const MasterServer& master, const SystemAddress& sender) {
    if (!master.set)
        return true;
    return master.resolved && sender.binaryAddress == master.ip && (master.port == 0 || sender.port == master.port);
}

void dispatchPacket(Packet* packet) {
    // A missing or empty packet is ignored: it is not counted and not reported.
    if (packet == nullptr || packet->data == nullptr || packet->length == 0)
        return;
    const SystemAddress sender = packet->systemAddress;
    // Only the transport's own packets lead with one of its identifiers; a time-stamped packet is
    // a peer's data whatever its sixth byte says.
    if (packet->data[0] < ID_USER_PACKET_ENUM && packet->data[0] != ID_TIMESTAMP) {
        onTransportMessage(packet->data[0], sender);
        return;
    }
    // This identifier is read past any time stamp, which is why the first-byte test above is not
    // enough.
    const int identifier = protocol::packetIdentifier(packet->data, packet->length);
    if (identifier < ID_USER_PACKET_ENUM) {
        // A transport identifier behind a time stamp: reported, never acted on, never counted.
        if (lineAllowed(LineKind::unhandled, sender))
            consolePrint("%s send an unhandled RakNet package: %i\n", addressText(sender), identifier);
        return;
    }
    // Counting happens before dispatch, so unknown and malformed records are counted too.
    // Transport messages are never counted, whether or not they carry a time stamp.
    countReceived(identifier);
    switch (protocol::dispatchRecord(handlers, packet->data, packet->length, sender)) {
    case protocol::Dispatch::unknown:
        if (lineAllowed(LineKind::unhandled, sender))
            consolePrint("%s send an unhandled KST package: %i\n", addressText(sender), identifier);
        break;
    case protocol::Dispatch::malformed:
        // Malformed records are reported at most as often as lineAllowed permits, and the event is
        // held back together with the line.
        if (!lineAllowed(LineKind::malformed, sender))
            break;
        consolePrint("%s sent a malformed record, dropped: %i (%u bytes)\n", addressText(sender), identifier,
                     packet->length);
        logEvent("refuse", "reason=malformed address=%s identifier=%i bytes=%u", addressText(sender), identifier,
                 packet->length);
        break;
    case protocol::Dispatch::handled: break;
    }
}
