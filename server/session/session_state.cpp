/*
 * Holds the one SessionState and every accessor to it: the phase and the announcement record that
 * mirrors it, three readiness lists, the battle clock, the idle-clear counter and five session
 * timers. In this file the timers and the idle counter are decremented only in
 * advanceSessionClock. timerDue, idleClearDue and countBattleTime then read or adjust what is
 * left. set_phase is the printed and announced phase change, while enterQuitPhase stores the quit
 * phase silently. The resets retake lastTick, so the next pass measures from the reset.
 */
#include "server/session/session_state.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/wire_names.h"
#include "server/config/event_log.h"
#include "server/config/server_globals.h"
#include "server/send/send.h"
#include "server/session/players.h"

using platform::consolePrint;

namespace {

SessionState state;

// Unknown enum values share the toPlay case through default.
std::vector<SystemAddress>& listOf(Readiness list) {
    switch (list) {
    case Readiness::toInit: return state.readyToInit;
    case Readiness::toSpawn: return state.readyToSpawn;
    case Readiness::toPlay:
    default: return state.readyToPlay;
    }
}

// Removes only the first match; addReady never stores a duplicate, so there is at most one.
bool removeFrom(std::vector<SystemAddress>& list, const SystemAddress& address) {
    auto it = std::find(list.begin(), list.end(), address);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// As in listOf, an out-of-range TimerId maps to the lobby broadcast timer.
SessionTimer& timerOf(TimerId timer) {
    switch (timer) {
    case TimerId::countdown: return state.countdown;
    case TimerId::initTimeout: return state.initTimeout;
    case TimerId::gameOver: return state.gameOver;
    case TimerId::resetDelay: return state.resetDelay;
    case TimerId::lobbyBroadcast:
    default: return state.lobbyBroadcast;
    }
}

// The event log has a line when the phase changes; setting the same phase again is no change.
void logPhaseChange(int p) {
    // The comparison needs the old phase, so both callers log before they store.
    if (p != state.phase)
        logEvent("phase", "number=%d name=%s", p, protocol::phaseName(static_cast<uint32_t>(p)));
}

}  // namespace

int currentPhase() { return state.phase; }

void set_phase(int p) {
    switch (p) {
    case phase_reservations:
        // With serverRunning false the lobby text is skipped, but the phase is still stored and
        // announced below.
        if (serverRunning)
            consolePrint("Server is accepting reservations\n");
        break;
    case phase_initialize: consolePrint("Server is asking to initialize\n"); break;
    case phase_spawn: consolePrint("Server is asking to spawn\n"); break;
    case phase_in_game: consolePrint("Server is in game\n"); break;
    case phase_game_over: consolePrint("Game is over\n"); break;
    default: break;
    }
    logPhaseChange(p);
    state.phase = p;
    // Only the on flag drops; the remaining milliseconds stay stored.
    if (p != phase_reservations)
        state.countdown.on = false;  // it counts only in the lobby
    // The announcement is a kept record, so a later send_phase_to answers with the same phase this
    // one sends now.
    state.announcement.phase = static_cast<uint32_t>(p);
    sendToPlayers(&state.announcement, true);
}

// Neither prints, touches the countdown nor sends the announcement; a client sees the quit phase
// through send_phase_to.
void enterQuitPhase() {
    logPhaseChange(phase_quit);
    state.phase = phase_quit;
    state.announcement.phase = phase_quit;
}

void send_phase_to(const SystemAddress& address) { sendRecordTo(&state.announcement, address); }

// Example: with the list [A], addReady(B) returns 2, and a repeated addReady(A) leaves [A, B] and
// returns 2 again.
int addReady(Readiness list, const SystemAddress& address) {
    std::vector<SystemAddress>& entries = listOf(list);
    if (std::find(entries.begin(), entries.end(), address) == entries.end())
        entries.push_back(address);
    return static_cast<int>(entries.size());
}

int readyCount(Readiness list) { return static_cast<int>(listOf(list).size()); }

// The spawn and play lists are cleared unconditionally; only the init result is returned.
bool removeFromReadiness(const SystemAddress& address) {
    removeFrom(state.readyToSpawn, address);
    removeFrom(state.readyToPlay, address);
    return removeFrom(state.readyToInit, address);
}

void clearReadiness() {
    state.readyToInit.clear();
    state.readyToSpawn.clear();
    state.readyToPlay.clear();
}

int32_t timeLeftSeconds() { return state.timeLeft; }
void setTimeLeftSeconds(int32_t seconds) { state.timeLeft = seconds; }
// Pre-increment: the first sink after a reset gets 1, because resetSessionTimers puts killOrder
// back to 0.
int32_t nextSinkOrder() { return ++state.killOrder; }
uint32_t serverStartTick() { return state.startTick; }
uint32_t elapsedThisPass() { return state.lastElapsed; }

// Unsigned subtraction stays right across a tick-count wrap: lastTick 0xFFFFFF00 and now
// 0x00000010 give 0x110, which is 272 ms. Capping the step at 0x7FFFFFFF keeps it non-negative
// when it is taken off the signed timers.
int32_t advanceSessionClock() {
    const uint32_t now = platform::tickCount();
    const uint32_t elapsed = now - state.lastTick;
    state.lastTick = now;
    state.lastElapsed = elapsed;
    const int32_t step = static_cast<int32_t>(std::min<uint32_t>(elapsed, 0x7FFFFFFF));
    state.idleClear -= step;
    for (SessionTimer* timer :
         {&state.countdown, &state.initTimeout, &state.gameOver, &state.resetDelay, &state.lobbyBroadcast})
        if (timer->on)
            timer->ms -= step;
    return step;
}

// At most one second comes off per call. Example: from 1000, a 2500 ms step leaves -1500; one
// second comes off and the accumulator becomes -500, so the next pass takes another second even
// with a step of 0.
void countBattleTime(int32_t step) {
    state.secondAccumulator -= step;
    if (state.secondAccumulator < 0) {
        state.timeLeft -= 1;
        state.secondAccumulator += 1000;
    }
}

// The counter is due only below zero; restarting it at 60000 here gives the caller at most one
// true per minute of ticks.
bool idleClearDue() {
    if (state.idleClear >= 0)
        return false;
    state.idleClear = 60000;
    return true;
}

void startTimer(TimerId timer, int32_t ms) { timerOf(timer) = SessionTimer{ms, true}; }
void stopTimer(TimerId timer) { timerOf(timer).on = false; }
void clearTimer(TimerId timer) { timerOf(timer) = SessionTimer{}; }

// Example: a countdown at exactly 0 is not yet due and fires on the pass that takes it below 0,
// while a game-over timer at 0 is already due.
bool timerDue(TimerId timer) {
    const SessionTimer& t = timerOf(timer);
    const bool atZeroToo = timer == TimerId::gameOver || timer == TimerId::resetDelay;
    return t.on && (t.ms < 0 || (atZeroToo && t.ms == 0));
}

bool countdownRunning() { return state.countdown.on; }
int32_t countdownLeftMs() { return std::max<int32_t>(state.countdown.ms, 0); }

// The match index is the reset tick as decimal text. Retaking lastTick keeps the time before the
// reset out of the next pass's step.
void beginSessionReset(uint32_t now) {
    state.lastTick = now;
    state.matchIndex = std::to_string(now);
    consolePrint("Match index is %s\n", state.matchIndex.c_str());
}

// The start values come from a default SessionState. The lobby broadcast keeps its milliseconds
// and only has its on flag restored, so the broadcast rhythm continues across a reset.
void resetSessionTimers() {
    const SessionState fresh;
    state.countdown = fresh.countdown;
    state.initTimeout = fresh.initTimeout;
    state.gameOver = fresh.gameOver;
    state.resetDelay = fresh.resetDelay;
    state.lobbyBroadcast.on = fresh.lobbyBroadcast.on;  // runs on with what it has left
    state.killOrder = fresh.killOrder;
    state.secondAccumulator = fresh.secondAccumulator;
}

// startTick is taken only here, so the sink minute in ship_registry counts from process start, not
// from the last reset.
void initSessionState() {
    state = SessionState{};
    state.lastTick = platform::tickCount();
    state.startTick = state.lastTick;
}
