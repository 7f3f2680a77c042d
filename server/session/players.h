// Players, teams and ship-slot reservations: the lowest table of the session.
#pragma once

#include <cstdint>
#include <map>

#include "net/system_address.h"
#include "protocol/lobby_records.h"

namespace KSTMP {
struct BaseCommand;
struct SlotInfo;
}

struct PlayerTable {
    // Ordered by ip (as the unsigned 32-bit value) then port.
    std::map<SystemAddress, KSTMP::PlayerInfo> players;
    std::map<SystemAddress, int32_t> reservations;
    int8_t totalReserved = 0;
    int8_t freeSlots = 0;
};

const std::map<SystemAddress, KSTMP::PlayerInfo>& players();
int playerCount();
bool isPlayer(const SystemAddress& address);

int32_t reservationCount(const SystemAddress& address);  // 0 when none
int8_t totalReservedSlots();
int8_t freeSlots();

int pick_team();
bool teams_valid();

// Once to every player in address order; with includeOrigin false the players whose address
// equals the record's origin (as received) are skipped.
void sendToPlayers(KSTMP::BaseCommand* record, bool includeOrigin);
void broadcast_players();

// A joining player's record (joined = 1): a new player gets a team, and every player the
// table; a known one has its entry updated. True when the player is new.
bool addOrUpdatePlayer(const SystemAddress& sender, KSTMP::PlayerInfo* record);
// One step of the sender's reservation towards the record's count.
void on_slot_info(const SystemAddress& sender, KSTMP::SlotInfo* record);
void on_slot_query(const SystemAddress& sender);
void on_team_id(const SystemAddress& sender, int32_t param);
void markReadyToInit(const SystemAddress& address);
// Drops the address's reservations and its player entry (every player is told); true when it
// was a player.
bool removePlayerEntry(const SystemAddress& address);

// Full reset: reservation table emptied and total reserved 0; player table emptied.
void clearReservations();
void clearPlayers();
// After a configuration load: free slots = the configured total slots, clamped to 0..127 (the
// counters are signed bytes) with one console line when the configuration asks for more.
void setTotalSlotsFromConfiguration();
// After a finished battle: ready flag 0 and the per-player bytes 255 for every player.
void resetPlayersForNewGame();
// As a fresh process starts.
void resetPlayerTable();
