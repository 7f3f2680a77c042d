#include "server/session/session.h"

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/notifier_codes.h"
#include "protocol/records.h"
#include "server/config/event_log.h"
#include "server/config/line_budget.h"
#include "server/config/server_globals.h"
#include "server/config/server_settings.h"
#include "server/pool/instance_pool.h"
#include "server/send/send.h"
#include "server/send/traffic_report.h"
#include "server/session/buoys.h"
#include "server/session/end_rules.h"
#include "server/session/players.h"
#include "server/session/session_state.h"
#include "server/session/ship_registry.h"

using platform::consolePrint;

namespace {

constexpr int32_t initTimeoutMs = 40000;
constexpr int32_t gameOverPauseMs = 10000;
constexpr int32_t resetDelayMs = 100;
constexpr int32_t lobbyBroadcastMs = 1500;

SessionServices services;

void startBattle() {
    set_phase(phase_in_game);
    start_buoy_timers();
}

// wait_for_others_length in milliseconds, computed wide and clamped to the timer's range.
int32_t countdownLength() {
    const int64_t ms = int64_t{serverSettings.waitForOthersLength} * 1000;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
}

// Where a readiness notice counts: in the phase whose readiness it completes (the lobby for
// "ready to initialize", phase 2 for "ready to spawn", phase 3 for "ready to play") and, as a
// repeat, in the phase that completion leads to. A notice of another phase is not recorded, so
// it can neither skip a step nor complete a later one. In mirror mode a lone player, who has
// nobody to start a countdown with, goes from the lobby to spawning directly.
bool noticeCounts(Readiness kind) {
    const int phase = currentPhase();
    switch (kind) {
    case Readiness::toInit: return phase == phase_reservations;
    case Readiness::toSpawn:
        return phase == phase_initialize || phase == phase_spawn ||
               (phase == phase_reservations && mirrorMode && playerCount() == 1);
    case Readiness::toPlay: return phase == phase_spawn || phase == phase_in_game;
    }
    return false;
}

void printNotCounted(const SystemAddress& sender, const char* what) {
    if (lineAllowed(LineKind::unhandled, sender))
        consolePrint("%s: ready to %s is not counted in phase %i\n", addressText(sender), what, currentPhase());
}

// The all-ready tests, run by the notices that count and after a player left (then only in the
// phase whose readiness they complete). A repeated "ready to initialize" starts a running
// countdown afresh (`again`); a departure leaves it running.
void testReadyToInit(bool again) {
    if (currentPhase() != phase_reservations || (countdownRunning() && !again))
        return;
    if (readyCount(Readiness::toInit) == playerCount() && playerCount() >= 2 && teams_valid()) {
        const int32_t length = countdownLength();
        startTimer(TimerId::countdown, length);
        consolePrint("Everybody is ready, Countdown timer is %i\n", length);
    }
}

void testReadyToSpawn() {
    if (readyCount(Readiness::toSpawn) != playerCount())
        return;
    if (mirrorMode && playerCount() == 1)
        clone_fleet(players().begin()->first);  // switches the clone mode on
    set_phase(phase_spawn);
}

void testReadyToPlay() {
    if (readyCount(Readiness::toPlay) == playerCount())
        startBattle();
}

// Both resets begin alike: the traffic report of a session with players, the reset's line, the
// tick and a new match index.
void beginReset(const char* line) {
    if (playerCount() != 0)
        print_statistics_report();
    consolePrint("%s", line);
    beginSessionReset(platform::tickCount());
}

}  // namespace

void on_player_info(const SystemAddress& sender, KSTMP::PlayerInfo* record) {
    if (record->joined != 1) {
        remove_player(sender);
        return;
    }
    if (addOrUpdatePlayer(sender, record))
        stopTimer(TimerId::countdown);
}

void remove_player(const SystemAddress& address) {
    removePlayerEntry(address);
    if (removeFromReadiness(address))
        consolePrint("Removing ready status for %s\n", addressText(address));
    removeShipsOf(address);
    recheckReadiness();
    const int phase = currentPhase();
    if ((phase == phase_in_game || phase == phase_game_over || phase == phase_quit) && playerCount() == 0 &&
        !serverSettings.clanserver) {
        serverRunning = false;
        noteStopReason("battle_over");
    }
    if (playerCount() == 0)
        clear_everything();
}

void on_ready_to_init(const SystemAddress& sender) {
    if (!noticeCounts(Readiness::toInit)) {
        printNotCounted(sender, "initialize");
        return;
    }
    const int ready = addReady(Readiness::toInit, sender);
    consolePrint("%i of %i are ready to initialize\n", ready, playerCount());
    markReadyToInit(sender);
    testReadyToInit(true);
}

void on_ready_to_spawn(const SystemAddress& sender) {
    if (!noticeCounts(Readiness::toSpawn)) {
        printNotCounted(sender, "spawn");
        return;
    }
    const int ready = addReady(Readiness::toSpawn, sender);
    consolePrint("%i of %i are ready to spawn\n", ready, playerCount());
    testReadyToSpawn();
}

void on_ready_to_play(const SystemAddress& sender) {
    if (!noticeCounts(Readiness::toPlay)) {
        printNotCounted(sender, "play");
        return;
    }
    const int ready = addReady(Readiness::toPlay, sender);
    consolePrint("%i of %i are ready to play\n", ready, playerCount());
    testReadyToPlay();
}

void recheckReadiness() {
    if (playerCount() == 0)
        return;
    switch (currentPhase()) {
    case phase_reservations: testReadyToInit(false); break;
    case phase_initialize: testReadyToSpawn(); break;
    case phase_spawn: testReadyToPlay(); break;
    default: break;
    }
}

void applyEndRule() {
    const EndDecision d = decideEnd(serverSettings.gameType, timeLeftSeconds(), shipRegistry(), teamScores());
    if (!d.ends)
        return;
    startTimer(TimerId::gameOver, gameOverPauseMs);
    set_phase(phase_game_over);
    // winner: the winning team, -1 for none (a draw, or a game type without a team result);
    // team sizes: ships of teams 0 and 1 at the end, afloat or not, as the end rule counts them.
    logEvent("result", "game_type=%d winner=%d team0_ships=%d team1_ships=%d", serverSettings.gameType, d.winner,
             d.team0Ships, d.team1Ships);
    if (!d.teamGame)
        return;
    sendNotifier(UNASSIGNED_SYSTEM_ADDRESS, KSTMP::ntf_game_result, d.winner);
    recordBattleResult(d.winner, d.team0Ships, d.team1Ships);
}

void clear_everything() {
    beginReset("Clear everything\n");
    clearReservations();
    clearShipsForEverything();
    clearBuoysAndScores();
    clearReadiness();
    clearPlayers();
    resetSessionTimers();
    if (services.loadConfiguration)
        services.loadConfiguration();
    setTimeLeftSeconds(serverSettings.time_left_s);
    setTotalSlotsFromConfiguration();
    set_phase(phase_reservations);
}

void reset_for_new_game() {
    beginReset("Reseting the server for a new game\n");
    resetShipsForNewGame();
    resetBuoysForNewGame();
    clearReadiness();
    resetSessionTimers();
    set_phase(phase_reservations);
    resetPlayersForNewGame();
    broadcast_players();
    setTimeLeftSeconds(serverSettings.time_left_s);
}

void session_tick() {
    const int32_t step = advanceSessionClock();

    if (idleClearDue() && playerCount() == 0)
        clear_everything();

    if (currentPhase() == phase_reservations) {
        if (timerDue(TimerId::countdown)) {
            consolePrint("Countdown timer reached zero, starting to init\n");
            stopTimer(TimerId::countdown);
            set_phase(phase_initialize);
            instancePoolGameBegin();
            startTimer(TimerId::initTimeout, initTimeoutMs);
        }
        if (timerDue(TimerId::lobbyBroadcast)) {
            startTimer(TimerId::lobbyBroadcast, lobbyBroadcastMs);
            broadcast_players();
        }
    }
    if (currentPhase() == phase_initialize && timerDue(TimerId::initTimeout)) {
        stopTimer(TimerId::initTimeout);
        startBattle();
        clearTimer(TimerId::lobbyBroadcast);
    }
    if (currentPhase() == phase_in_game) {
        countBattleTime(step);
        applyEndRule();
        respawn_tick(step);
        buoy_tick(step);
    }
    if (currentPhase() == phase_game_over && timerDue(TimerId::gameOver)) {
        stopTimer(TimerId::gameOver);
        enterQuitPhase();
        startTimer(TimerId::resetDelay, resetDelayMs);
    }
    if (currentPhase() == phase_quit && timerDue(TimerId::resetDelay)) {
        stopTimer(TimerId::resetDelay);
        reset_for_new_game();
    }
}

void initSession(const SessionServices& engine) {
    services = engine;
    resetPlayerTable();
    clearShipsForEverything();
    clearBuoysAndScores();
    initSessionState();
}
