// End rules of the game types: what the ships, the clock and the scores say about a battle.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace KSTMP {
struct ShipInfo;
}

struct EndDecision {
    bool ends = false;       // the battle is over
    bool teamGame = false;   // a result is sent and ships get winner / teamSizeAtEnd
    int winner = -1;         // winning team, -1 for none
    int team0Ships = 0;      // ships of team 0 (afloat or not)
    int team1Ships = 0;
};

// What the end rule of `gameType` says about these ships, battle seconds and scores.
EndDecision decideEnd(int gameType, int32_t timeLeftSeconds, const std::vector<KSTMP::ShipInfo>& ships,
                       const std::map<int8_t, float>& scores);
