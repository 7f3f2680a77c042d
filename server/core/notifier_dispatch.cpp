#include "server/core/notifier_dispatch.h"

#include "platform/console.h"
#include "protocol/notifier_codes.h"
#include "protocol/records.h"
#include "server/config/line_budget.h"
#include "server/core/admission.h"
#include "server/core/lobby.h"
#include "server/send/send.h"
#include "server/session/buoys.h"
#include "server/session/players.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "server/session/ship_registry.h"

using platform::consolePrint;

namespace {

// What the sender of a code must be: readiness and ship notices come from players; slot, ship
// and buoy questions and a team from admitted connections; the rest from anyone.
Standing standingFor(uint32_t code) {
    if (KSTMP::isShipNotifierCode(code))
        return Standing::player;
    switch (code) {
    case KSTMP::ntf_ready_to_spawn:
    case KSTMP::ntf_ready_to_play:
    case KSTMP::ntf_ready_to_init: return Standing::player;
    case KSTMP::ntf_slot_query:
    case KSTMP::ntf_ship_list_request:
    case KSTMP::ntf_buoys_request:
    case KSTMP::ntf_team_id: return Standing::admitted;
    default: return Standing::anyone;
    }
}

}  // namespace

void onNotifier(const SystemAddress& sender, KSTMP::Notifier* record) {
    const uint32_t code = static_cast<uint32_t>(record->code);
    if (!mayAct(sender, standingFor(code), "Notifier"))
        return;
    if (KSTMP::isShipNotifierCode(code)) {
        onShipNotifier(sender, record);
        return;
    }
    switch (code) {
    case KSTMP::ntf_no_action_0:
    case KSTMP::ntf_no_action_5:
    case KSTMP::ntf_no_action_6:
    case KSTMP::ntf_no_action_10: return;
    case KSTMP::ntf_ready_to_spawn:
        consolePrint("%s is ready to spawn\n", addressText(sender));
        on_ready_to_spawn(sender);
        return;
    case KSTMP::ntf_ready_to_play:
        consolePrint("%s is ready to play\n", addressText(sender));
        on_ready_to_play(sender);
        return;
    case KSTMP::ntf_ready_to_init:
        consolePrint("%s is ready to init\n", addressText(sender));
        on_ready_to_init(sender);
        return;
    case KSTMP::ntf_slot_query: on_slot_query(sender); return;
    case KSTMP::ntf_ship_list_request: send_ship_list(sender); return;
    case KSTMP::ntf_phase_request: send_phase_to(sender); return;
    case KSTMP::ntf_game_modes_request: sendGameType(sender); return;
    case KSTMP::ntf_server_links_request: sendServerLinks(sender); return;
    case KSTMP::ntf_buoys_request: send_buoys_and_scores(sender); return;
    case KSTMP::ntf_team_id: on_team_id(sender, record->param); return;
    case KSTMP::ntf_ping: sendNotifier(sender, KSTMP::ntf_pong, totalReservedSlots()); return;
    case KSTMP::ntf_pong:
        if (lineAllowed(LineKind::unhandled, sender))
            consolePrint("Hmm, %s sent a pong to server\n", addressText(sender));
        return;
    default:
        // Codes without a meaning from a client, and everything above the last code.
        if (lineAllowed(LineKind::unhandled, sender))
            consolePrint("%s send an unhandled KST command: %i\n", addressText(sender), record->code);
        return;
    }
}
