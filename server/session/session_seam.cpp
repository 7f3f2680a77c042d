/*
 * Forwards each call the engine makes into the session to the part that handles it. Start, reset
 * and opening go to the session and state functions. Each record type goes to its own handler. A
 * Notifier is sorted by code: ship codes first, then the session's own codes, and any other code
 * is returned as unhandled. The pass runs the session tick and then reports the result. Standing
 * and snapshot only read the player table, the reservations and the countdown.
 */
#include "server/session/session_seam.h"

#include "platform/console.h"
#include "protocol/notifier_codes.h"
#include "protocol/records.h"
#include "protocol/text.h"
#include "server/send/send.h"
#include "server/session/buoys.h"
#include "server/session/players.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "server/session/ship_registry.h"

using platform::consolePrint;

void sessionStart(const SessionServices& services) { initSession(services); }
void sessionReset() { clear_everything(); }
void sessionOpen() { set_phase(phase_reservations); }

// The tick runs first, so the reported elapsed time and player count are those after this pass,
// including any reset the pass made.
SessionPass sessionTick() {
    session_tick();
    return SessionPass{elapsedThisPass(), playerCount()};
}

void sessionRecord(const SystemAddress& sender, KSTMP::ShipInfo* record) { onShipInfo(sender, record); }
void sessionRecord(const SystemAddress& sender, KSTMP::Coordinates* record) { onCoordinates(sender, record); }
void sessionRecord(const SystemAddress& sender, KSTMP::simplePosition* record) { onSimplePosition(sender, record); }
void sessionRecord(const SystemAddress& sender, KSTMP::Damagelevel* record) { onDamagelevel(sender, record); }
void sessionRecord(const SystemAddress& sender, KSTMP::BuoyInfo* record) { on_buoy_info(sender, record); }
void sessionRecord(const SystemAddress& sender, KSTMP::SlotInfo* record) { on_slot_info(sender, record); }
void sessionRecord(const SystemAddress& sender, KSTMP::PlayerInfo* record) { on_player_info(sender, record); }

// Chat is relayed to every player, the sender included (includeOrigin true), and nothing of it is
// stored.
void sessionRecord(const SystemAddress&, KSTMP::Chat* record) {
    sendToPlayers(record, true);
    consolePrint("Received a chat message, sending to all\n");
}

void sessionRecord(const SystemAddress&, KSTMP::CannonTarget* record) { sendToPlayers(record, true); }

void sessionRecord(const SystemAddress& sender, KSTMP::VerifyStatsResult* record) {
    onVerifyStatsResult(sender, record);
}

// A connection status from a client is not kept; it only makes the session send the current phase
// announcement back to that sender.
void sessionRecord(const SystemAddress& sender, KSTMP::ConnectionStatus*) { send_phase_to(sender); }

// Ship notifier codes are tested before the switch, so a ship code never reaches the readiness,
// slot or query cases below.
bool sessionNotice(const SystemAddress& sender, KSTMP::Notifier* record) {
    const uint32_t code = static_cast<uint32_t>(record->code);
    if (KSTMP::isShipNotifierCode(code)) {
        onShipNotifier(sender, record);
        return true;
    }
    switch (code) {
    case KSTMP::ntf_ready_to_spawn:
        consolePrint("%s is ready to spawn\n", addressText(sender));
        on_ready_to_spawn(sender);
        return true;
    case KSTMP::ntf_ready_to_play:
        consolePrint("%s is ready to play\n", addressText(sender));
        on_ready_to_play(sender);
        return true;
    case KSTMP::ntf_ready_to_init:
        consolePrint("%s is ready to init\n", addressText(sender));
        on_ready_to_init(sender);
        return true;
    case KSTMP::ntf_slot_query: on_slot_query(sender); return true;
    case KSTMP::ntf_ship_list_request: send_ship_list(sender); return true;
    case KSTMP::ntf_phase_request: send_phase_to(sender); return true;
    case KSTMP::ntf_buoys_request: send_buoys_and_scores(sender); return true;
    case KSTMP::ntf_team_id: on_team_id(sender, record->param); return true;
    // A ping is answered to its sender with a pong whose parameter is the total number of slots
    // reserved by everybody.
    case KSTMP::ntf_ping: sendNotifier(sender, KSTMP::ntf_pong, totalReservedSlots()); return true;
    default: return false;
    }
}

void sessionDeparture(const SystemAddress& address) { remove_player(address); }

SessionStanding sessionStanding(const SystemAddress& address) {
    return SessionStanding{isPlayer(address), reservationCount(address), static_cast<int>(players().size())};
}

// Players come out in the player table's map order, that is, by address. Each name goes through
// readText, so it carries whatever bytes the client sent.
SessionSnapshot sessionSnapshot() {
    SessionSnapshot s;
    s.phase = currentPhase();
    s.players.reserve(players().size());
    for (const auto& [address, player] : players())
        s.players.push_back({address, protocol::readText(player.name), player.team, reservationCount(address)});
    s.freeSlots = freeSlots();
    s.reservedSlots = totalReservedSlots();
    s.countdownRunning = countdownRunning();
    s.countdownLeftMs = countdownLeftMs();
    return s;
}
