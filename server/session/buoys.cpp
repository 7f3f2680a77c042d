/*
 * Runs domination buoys. A capture report changes a buoy's owner and broadcasts the change.
 * buoy_tick counts down two timers: it adds one point per owned, unpaused buoy each second, and in
 * domination it broadcasts every buoy and score every five seconds after a first three-second
 * wait. The buoy list is copied lazily from serverSettings into file state, and both reset
 * functions replace that whole state.
 */
#include "server/session/buoys.h"

#include <cmath>

#include "platform/console.h"
#include "protocol/game_types.h"
#include "protocol/records.h"
#include "server/config/server_settings.h"
#include "server/send/send.h"
#include "server/session/players.h"

using platform::consolePrint;

namespace {

constexpr int32_t scoreTickMs = 1000;
constexpr int32_t firstBroadcastMs = 3000;
constexpr int32_t broadcastMs = 5000;

BuoyState state;

// The buoy list, taken from the last configuration load when first needed after a reset.
std::vector<KSTMP::BuoyInfo>& buoys() {
    if (!state.buoysTaken) {
        state.buoys = serverSettings.buoys;
        state.buoysTaken = true;
    }
    return state.buoys;
}

// A team score as the record carries it: saturated at the int16 range, NaN as 0.
int16_t scoreValue(float score) {
    // The checks run in this order: NaN first, because comparisons with NaN are false and casting
    // it to an integer is undefined, then the two limits. For example, 40000.5 gives 32767 and
    // -12.7 gives -12.
    if (std::isnan(score)) return 0;
    if (score >= 32767.0f) return 32767;
    if (score <= -32768.0f) return -32768;
    return static_cast<int16_t>(score);
}

}  // namespace

const std::vector<KSTMP::BuoyInfo>& buoyList() { return buoys(); }
const std::map<int8_t, float>& teamScores() { return state.teamScores; }

void on_buoy_info(const SystemAddress& sender, KSTMP::BuoyInfo* record) {
    auto& list = buoys();
    if (record->buoyId < 0 || record->buoyId >= static_cast<int>(list.size())) {
        consolePrint("%s reported buoy %i, which does not exist; dropped\n", addressText(sender), record->buoyId);
        return;
    }
    KSTMP::BuoyInfo& buoy = list[record->buoyId];
    // A report naming the current owner is still logged, but it neither resets the timer nor
    // broadcasts.
    const bool same = buoy.team == record->team && buoy.ship == record->ship;
    consolePrint("Buy ID: %d was captured by ship %d from team %d.\n", record->buoyId, record->ship, record->team);
    if (same) return;
    buoy.paused = 0;
    buoy.team = record->team;
    buoy.ship = record->ship;
    buoy.timer = buoy.timerReset;
    buoy.changed = 1;
    send_buoys_and_scores(UNASSIGNED_SYSTEM_ADDRESS);
}

void start_buoy_timers() {
    if (buoys().empty()) return;
    state.scoreTick = BuoyTimer{true, scoreTickMs};
    state.broadcast = BuoyTimer{true, firstBroadcastMs};
}

void buoy_tick(int32_t elapsed) {
    // Timers count down even outside domination or without buoys, but fire only once below zero,
    // so a timer at exactly 0 waits another pass.
    if (state.scoreTick.on) state.scoreTick.ms -= elapsed;
    if (state.broadcast.on) state.broadcast.ms -= elapsed;
    auto& list = buoys();
    if (list.empty() || serverSettings.gameType != protocol::gameTypeDomination) return;
    if (state.broadcast.on && state.broadcast.ms < 0) {
        state.broadcast.ms = broadcastMs;
        send_buoys_and_scores(UNASSIGNED_SYSTEM_ADDRESS);
    }
    if (!state.scoreTick.on || state.scoreTick.ms >= 0) return;
    state.scoreTick.ms = scoreTickMs;
    bool released = false;
    for (auto& buoy : list) {
        if (buoy.team < 0 || buoy.paused != 0) continue;
        state.teamScores[buoy.team] += 1.0f;
        // The step goes through uint16_t, so 32767 wraps to -32768. A buoy is released when the
        // count reaches 0, so a timerReset of -30 frees it after 30 scored seconds.
        buoy.timer = static_cast<int16_t>(static_cast<uint16_t>(buoy.timer) + 1);
        if (buoy.timer != 0) continue;
        consolePrint("Buy ID: %d reached zero.\n", buoy.buoyId);
        buoy.timer = buoy.timerReset;
        buoy.ship = -1;
        buoy.team = -1;
        released = true;
    }
    if (released) send_buoys_and_scores(UNASSIGNED_SYSTEM_ADDRESS);
}

void send_buoys_and_scores(const SystemAddress& to) {
    auto& list = buoys();
    const bool everybody = to == UNASSIGNED_SYSTEM_ADDRESS;
    if (everybody)
        consolePrint("Sending buoys to all...\n");
    else
        consolePrint("Sending buoys to: %s\n", addressText(to));
    for (auto& buoy : list) {
        if (everybody) {
            sendToPlayers(&buoy, true);
        } else {
            sendRecordTo(&buoy, to);
        }
        // changed is cleared after every send, whether to one address or to all players.
        buoy.changed = 0;
    }
    for (KSTMP::TeamScore& record : teamScoreRecords(state.teamScores)) {
        if (everybody) {
            consolePrint("Sending Team scores to all...\n");
            sendToPlayers(&record, true);
        } else {
            sendRecordTo(&record, to);
        }
    }
}

void clearBuoysAndScores() { state = BuoyState{}; }

void resetBuoysForNewGame() {
    // Calling buoys() right after the reset refills the list from the last configuration load now
    // rather than on first use.
    state = BuoyState{};
    buoys();
}

std::vector<KSTMP::TeamScore> teamScoreRecords(const std::map<int8_t, float>& scores) {
    std::vector<KSTMP::TeamScore> records;
    for (const auto& [team, score] : scores) {
        KSTMP::TeamScore& record = records.emplace_back();
        record.team = team;
        record.score = scoreValue(score);
    }
    return records;
}
