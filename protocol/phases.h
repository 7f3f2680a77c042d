// Session phases: the value of ConnectionStatus's and GameType's `phase`. 1 is not used.
#pragma once

#include <cstdint>

namespace protocol {

inline constexpr uint32_t phaseReservations = 0;  // the lobby
inline constexpr uint32_t phaseInitialize = 2;
inline constexpr uint32_t phaseSpawn = 3;
inline constexpr uint32_t phaseInGame = 4;
inline constexpr uint32_t phaseGameOver = 5;
inline constexpr uint32_t phaseQuit = 6;  // after the game-over pause; never announced

}  // namespace protocol
