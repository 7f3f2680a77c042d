// The names of phase and game-type values, for the server's console, event log and status file
// and for tidelink-cli. Inline: the tool links only the client library, which does not export
// them.
#pragma once

#include <cstdint>

#include "protocol/game_types.h"
#include "protocol/phases.h"

namespace protocol {

// "reservations", "initialize", "spawn", "in_game", "game_over", "quit"; "unknown" for others.
constexpr const char* phaseName(uint32_t phase) {
    switch (phase) {
    case phaseReservations: return "reservations";
    case phaseInitialize: return "initialize";
    case phaseSpawn: return "spawn";
    case phaseInGame: return "in_game";
    case phaseGameOver: return "game_over";
    case phaseQuit: return "quit";
    default: return "unknown";
    }
}

// The name of each value from lowestGameType to highestGameType; "Unknown" for others.
constexpr const char* gameTypeName(int32_t gameType) {
    switch (gameType) {
    case gameTypeNoEndRule: return "No end rule";
    case gameTypeLastShipFloating: return "Last Ship floating";
    case gameTypeTeamDeathMatch: return "Team Death Match";
    case gameTypeDomination: return "Domination";
    case gameTypeCommanderVsCommander: return "Commander vs Commander";
    case gameTypeTeamVsTeam: return "Team vs Team";
    default: return "Unknown";
    }
}

}  // namespace protocol
