#include "server/core/notifier_dispatch.h"

#include "platform/console.h"
#include "protocol/notifier_codes.h"
#include "protocol/records.h"
#include "server/config/line_budget.h"
#include "server/core/admission.h"
#include "server/core/lobby.h"
#include "server/send/send.h"
#include "server/session/session_seam.h"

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
    switch (code) {
    case KSTMP::ntf_no_action_0:
    case KSTMP::ntf_no_action_5:
    case KSTMP::ntf_no_action_6:
    case KSTMP::ntf_no_action_10: return;
    case KSTMP::ntf_game_modes_request: sendGameType(sender); return;
    case KSTMP::ntf_server_links_request: sendServerLinks(sender); return;
    case KSTMP::ntf_pong:
        if (lineAllowed(LineKind::unhandled, sender))
            consolePrint("Hmm, %s sent a pong to server\n", addressText(sender));
        return;
    default: break;
    }
    // Readiness, ship notices, the session's questions and the ping are the session's; codes
    // without a meaning from a client, and everything above the last code, are nobody's.
    if (!sessionNotice(sender, record) && lineAllowed(LineKind::unhandled, sender))
        consolePrint("%s send an unhandled KST command: %i\n", addressText(sender), record->code);
}
