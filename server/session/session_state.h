// The session's own state: phase and its announcement, readiness lists, battle clock and
// session timers. The rules that combine it with the other tables are in session.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/system_address.h"
#include "protocol/lobby_records.h"
#include "protocol/phases.h"

enum phases {
    phase_reservations = protocol::phaseReservations,
    phase_initialize = protocol::phaseInitialize,
    phase_spawn = protocol::phaseSpawn,
    phase_in_game = protocol::phaseInGame,
    phase_game_over = protocol::phaseGameOver,
    phase_quit = protocol::phaseQuit,
};

struct SessionTimer {
    int32_t ms = 0;
    bool on = false;
};

enum class Readiness { toInit, toSpawn, toPlay };

struct SessionState {
    int phase = phase_reservations;
    KSTMP::ConnectionStatus announcement;  // its phase is always the current phase
    std::vector<SystemAddress> readyToInit;
    std::vector<SystemAddress> readyToSpawn;
    std::vector<SystemAddress> readyToPlay;
    int32_t timeLeft = 0;  // battle seconds left
    int32_t secondAccumulator = 1000;
    uint32_t lastTick = 0;
    uint32_t lastElapsed = 0;  // milliseconds measured by the last pass
    uint32_t startTick = 0;    // tick count taken when the server started
    std::string matchIndex;
    int32_t killOrder = 0;
    SessionTimer countdown;
    SessionTimer initTimeout;
    SessionTimer gameOver;
    SessionTimer resetDelay;
    SessionTimer lobbyBroadcast{1500, true};
    int32_t idleClear = 60000;  // always running
};

int currentPhase();
// Prints the phase's text, stores it and announces it to every player.
void set_phase(int p);
// Phase 6 after the game-over pause: stored, neither printed nor announced.
void enterQuitPhase();
// The phase announcement to one address.
void send_phase_to(const SystemAddress& address);

// Adds the address to a readiness list unless it is there; returns the list's size.
int addReady(Readiness list, const SystemAddress& address);
int readyCount(Readiness list);
// Drops the address from all three readiness lists; true when it was ready to initialize.
bool removeFromReadiness(const SystemAddress& address);
void clearReadiness();

int32_t timeLeftSeconds();    // battle seconds left
void setTimeLeftSeconds(int32_t seconds);
int32_t nextSinkOrder();      // advances the kill order counter and returns its new value
uint32_t serverStartTick();
uint32_t elapsedThisPass();

// Measures the time since the last pass and takes it off the idle clear timer and every
// running timer; returns it (at most INT32_MAX).
int32_t advanceSessionClock();
// Phase 4: counts the battle second down by `step`; a whole second off the time left.
void countBattleTime(int32_t step);
// True (and the idle clear timer restarted) when it ran out.
bool idleClearDue();

enum class TimerId { countdown, initTimeout, gameOver, resetDelay, lobbyBroadcast };
void startTimer(TimerId timer, int32_t ms);
void stopTimer(TimerId timer);
// Off, with nothing left.
void clearTimer(TimerId timer);
// A running timer at its end: below 0, or at 0 or below for the game-over and reset delays.
bool timerDue(TimerId timer);
bool countdownRunning();
int32_t countdownLeftMs();  // never below 0

// Both resets: the tick taken and a new match index printed.
void beginSessionReset(uint32_t now);
// Timers as at start-up, except that the lobby broadcast keeps what it has left; kill order
// and battle second as at start-up.
void resetSessionTimers();

// State that a fresh process starts with; run once by the server's start-up.
void initSessionState();
