/*
 * Keeps the set of admitted addresses and decides, record by record, whether a sender may act.
 * mayAct combines membership in that set with the session's player flag through standingMet. On
 * refusal it writes a console line and a refuse event. An address stays in the set until
 * forgetConnection or resetAdmission removes it.
 */
#include "server/core/admission.h"

#include <set>

#include "platform/console.h"
#include "server/config/event_log.h"
#include "server/config/line_budget.h"
#include "server/send/send.h"
#include "server/session/session_seam.h"

namespace {

std::set<SystemAddress> admitted;

}  // namespace

bool standingMet(Standing needed, bool isAdmittedNow, bool isPlayerNow) {
    switch (needed) {
    case Standing::anyone: return true;
    case Standing::admitted: return isAdmittedNow;
    case Standing::player: return isAdmittedNow && isPlayerNow;
    }
    // Reached only for a value outside the three enumerators, which is refused.
    return false;
}

void admitConnection(const SystemAddress& address) { admitted.insert(address); }
void forgetConnection(const SystemAddress& address) { admitted.erase(address); }
bool isAdmitted(const SystemAddress& address) { return admitted.count(address) != 0; }

bool mayAct(const SystemAddress& sender, Standing needed, const char* what) {
    const bool admittedNow = isAdmitted(sender);
    if (standingMet(needed, admittedNow, sessionStanding(sender).player))
        return true;
    // The console line and the event are both held back by lineAllowed, so a sender that keeps
    // being refused does not flood either output.
    if (lineAllowed(LineKind::notAdmitted, sender)) {
        const char* from = addressText(sender);
        const char* reason = admittedNow ? "not_player" : "not_admitted";
        platform::consolePrint(admittedNow ? "%s is not a player; %s dropped\n" : "%s has not logged in; %s dropped\n",
                               from, what);
        logEvent("refuse", "reason=%s record=%s address=%s", reason, what, from);
    }
    return false;
}

void resetAdmission() { admitted.clear(); }
