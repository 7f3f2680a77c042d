// The session's rules over its tables: players joining and leaving, readiness, the start and
// the end of a battle, both resets and the session tick. Each rule calls the tables in a fixed
// order; the tables never call back up here.
#pragma once

#include "net/system_address.h"
#include "server/session/session_seam.h"

namespace KSTMP {
struct PlayerInfo;
}

// A player record from a client: joined 1 adds or updates the player (a new player switches
// the countdown off), anything else removes the sender.
void on_player_info(const SystemAddress& sender, KSTMP::PlayerInfo* record);
// Removes every trace of the address: reservations, player entry, readiness, ships; then the
// readiness tests, the stop of an emptied battle and the reset of an empty server.
void remove_player(const SystemAddress& address);

void on_ready_to_init(const SystemAddress& sender);
void on_ready_to_spawn(const SystemAddress& sender);
void on_ready_to_play(const SystemAddress& sender);
// After a player left: the all-ready test of the current phase (the countdown in the lobby,
// spawning in phase 2, the battle in phase 3), since the one player nobody waited for may have
// been the one who left.
void recheckReadiness();

// Phase 4, every pass: the configured game type's end rule.
void applyEndRule();

// Full reset: tables emptied, then the engine's configuration load (SessionServices), then the
// configured battle length and slots and the lobby phase.
void clear_everything();
void reset_for_new_game();
void session_tick();

// What a fresh process starts with: every table of the session emptied, the clock taken, the
// engine's services kept.
void initSession(const SessionServices& engine);
