/*
 * Turns the ship list, the remaining seconds and the team scores into one EndDecision. It counts
 * ships of teams 0 and 1, and how many of them are still afloat.
 */
#include "server/session/end_rules.h"

#include "protocol/battle_records.h"
#include "protocol/game_types.h"

EndDecision decideEnd(int gameType, int32_t timeLeftSeconds, const std::vector<KSTMP::ShipInfo>& ships,
                       const std::map<int8_t, float>& scores) {
    int afloat = 0, team0Afloat = 0, team1Afloat = 0;
    EndDecision d;
    for (const auto& s : ships) {
        const bool inPlay = s.afloat != 0;
        afloat += inPlay;
        if (s.team == 0) {
            ++d.team0Ships;
            team0Afloat += inPlay;
        } else if (s.team == 1) {
            ++d.team1Ships;
            team1Afloat += inPlay;
        }
    }
    const bool timeUp = timeLeftSeconds <= 0;
    switch (gameType) {
    case protocol::gameTypeLastShipFloating:
        d.ends = afloat <= 1 || timeUp;
        break;
    case protocol::gameTypeTeamDeathMatch:
    case protocol::gameTypeCommanderVsCommander:
    case protocol::gameTypeTeamVsTeam:
        d.ends = team0Afloat == 0 || team1Afloat == 0 || timeUp;
        d.teamGame = true;
        // A side with no ship afloat loses, and if both sides are empty team 1 is named. With both
        // sides afloat, the side with more ships afloat leads, and a tie leaves -1.
        if (team0Afloat == 0 || team1Afloat == 0)
            d.winner = team0Afloat == 0 ? 1 : 0;
        else if (team0Afloat != team1Afloat)
            d.winner = team0Afloat > team1Afloat ? 0 : 1;
        break;
    case protocol::gameTypeDomination: {
        d.ends = timeUp;
        d.teamGame = true;
        float best = -1.0f;
        for (const auto& [team, score] : scores) {
            // The strict comparison keeps the lowest team on a tie, since the map is ascending,
            // and scores of -1 or below are never picked. The winner is set even while the battle
            // goes on.
            if (score > best) {
                best = score;
                d.winner = team;
            }
        }
        break;
    }
    default:  // gameTypeNoEndRule
        break;
    }
    return d;
}
