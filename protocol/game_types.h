// Game types: the battle's end rule, configured by game_type and sent in GameType's `gameType`.
#pragma once

#include <cstdint>

namespace protocol {

inline constexpr int32_t gameTypeNoEndRule = -1;
inline constexpr int32_t gameTypeLastShipFloating = 0;
inline constexpr int32_t gameTypeTeamDeathMatch = 1;
inline constexpr int32_t gameTypeDomination = 2;
inline constexpr int32_t gameTypeCommanderVsCommander = 3;
inline constexpr int32_t gameTypeTeamVsTeam = 4;

// The configured range; a value outside it is read as gameTypeLastShipFloating.
inline constexpr int32_t lowestGameType = gameTypeNoEndRule;
inline constexpr int32_t highestGameType = gameTypeTeamVsTeam;

}  // namespace protocol
