/*
 * Keeps players and slot reservations, keyed by address, in one file-level PlayerTable. A join
 * picks the smaller team and broadcasts every player entry. A slot request moves one reservation
 * at a time between the free pool and the requester, within maxShipsPerPlayer. Removal returns a
 * player's reserved slots to the pool and tells the others with a PlayerInfo whose joined is 0.
 * Slot counts are int8_t, so the configured total is clamped to 0..127.
 */
#include "server/session/players.h"

#include <algorithm>

#include "platform/console.h"
#include "protocol/game_types.h"
#include "protocol/notifier_codes.h"
#include "protocol/records.h"
#include "server/config/server_settings.h"
#include "server/send/send.h"

using platform::consolePrint;

namespace {

PlayerTable table;

}  // namespace

const std::map<SystemAddress, KSTMP::PlayerInfo>& players() { return table.players; }
int playerCount() { return static_cast<int>(table.players.size()); }
bool isPlayer(const SystemAddress& address) { return table.players.count(address) != 0; }

int32_t reservationCount(const SystemAddress& address) {
    auto it = table.reservations.find(address);
    return it == table.reservations.end() ? 0 : it->second;
}

int8_t totalReservedSlots() { return table.totalReserved; }
int8_t freeSlots() { return table.freeSlots; }

int pick_team() {
    int team0 = 0;
    int team1 = 0;
    for (const auto& entry : table.players) {
        if (entry.second.team == 0)
            ++team0;
        else if (entry.second.team == 1)
            ++team1;
    }
    // Ties go to team 0: 2 against 2 gives 0, and 3 against 2 gives 1.
    return team0 > team1 ? 1 : 0;
}

bool teams_valid() {
    // Last ship floating needs no sides; every other type needs at least one player on each of
    // teams 0 and 1.
    if (serverSettings.gameType == protocol::gameTypeLastShipFloating)
        return true;
    bool team0 = false;
    bool team1 = false;
    for (const auto& entry : table.players) {
        team0 = team0 || entry.second.team == 0;
        team1 = team1 || entry.second.team == 1;
    }
    return team0 && team1;
}

void sendToPlayers(KSTMP::BaseCommand* record, bool includeOrigin) {
    sendToEach(record, table.players, includeOrigin);
}

void broadcast_players() {
    for (const auto& entry : table.players) {
        // Each entry goes to every player, its own owner included.
        KSTMP::PlayerInfo copy = entry.second;
        sendToPlayers(&copy, true);
    }
}

bool addOrUpdatePlayer(const SystemAddress& sender, KSTMP::PlayerInfo* record) {
    auto it = table.players.find(sender);
    if (it == table.players.end()) {
        // The team is picked before the new entry is inserted, so the newcomer is not counted.
        const int team = pick_team();
        record->address.setFrom(sender);
        KSTMP::PlayerInfo& entry = table.players.emplace(sender, *record).first->second;
        entry.team = static_cast<uint16_t>(team);
        broadcast_players();
        // Only a new player is told its team.
        sendNotifier(sender, KSTMP::ntf_team_id, team);
        return true;
    }
    KSTMP::PlayerInfo& entry = it->second;
    // An existing entry takes name, data, ready flag, team and flags from the record; fields not
    // copied here keep their stored values.
    std::copy(std::begin(record->name), std::end(record->name), std::begin(entry.name));
    entry.playerData = record->playerData;
    entry.readyToInit = record->readyToInit;
    entry.team = record->team;
    std::copy(std::begin(record->playerFlags), std::end(record->playerFlags), std::begin(entry.playerFlags));
    entry.address.setFrom(sender);
    broadcast_players();
    return false;
}

void on_team_id(const SystemAddress& sender, int32_t param) {
    auto it = table.players.find(sender);
    if (it != table.players.end())
        it->second.team = static_cast<uint16_t>(param & 0xFFFF);
    consolePrint("%s sent her team id\n", addressText(sender));
}

void on_slot_info(const SystemAddress& sender, KSTMP::SlotInfo* record) {
    // operator[] creates a zero reservation for an unknown sender.
    int32_t& current = table.reservations[sender];
    const int32_t want = record->playerSlots;
    if (want == current)
        return;
    // A report moves at most one slot, whatever the difference: asking for 3 while holding 1 gives
    // 2. Growth needs a free slot and room below maxShipsPerPlayer; otherwise the count stays as
    // it is and is only logged.
    if (want > current && table.freeSlots != 0 && current < serverSettings.maxShipsPerPlayer) {
        ++current;
        ++table.totalReserved;
        --table.freeSlots;
    } else if (want < current && current != 0) {
        --current;
        --table.totalReserved;
        ++table.freeSlots;
    }
    consolePrint("%s has currently reserved %i slots of %i leaving %i as free\n", addressText(sender), current,
                 table.totalReserved, table.freeSlots);
}

void on_slot_query(const SystemAddress& sender) {
    consolePrint("Received info check from: %s\n", addressText(sender));
    KSTMP::SlotInfo answer;
    // Also creates a zero entry for a sender not yet in reservations.
    answer.playerSlots = static_cast<int8_t>(table.reservations[sender]);
    answer.reservedSlots = table.totalReserved;
    answer.freeSlots = table.freeSlots;
    sendRecordTo(&answer, sender);
}

void markReadyToInit(const SystemAddress& address) {
    auto it = table.players.find(address);
    if (it != table.players.end())
        it->second.readyToInit = 1;
}

bool removePlayerEntry(const SystemAddress& address) {
    auto reservation = table.reservations.find(address);
    if (reservation != table.reservations.end()) {
        consolePrint("Removing reservations for player with address %s\n", addressText(address));
        // Returns all of the address's reserved slots, even when it is not a player.
        table.freeSlots = static_cast<int8_t>(table.freeSlots + reservation->second);
        table.totalReserved = static_cast<int8_t>(table.totalReserved - reservation->second);
        table.reservations.erase(reservation);
    }
    auto player = table.players.find(address);
    if (player == table.players.end())
        return false;
    consolePrint("Removing player with address %s\n", addressText(address));
    table.players.erase(player);
    KSTMP::PlayerInfo gone;
    gone.joined = 0;
    gone.address.setFrom(address);
    sendToPlayers(&gone, true);
    return true;
}

void clearReservations() {
    table.reservations.clear();
    table.totalReserved = 0;
}

void clearPlayers() { table.players.clear(); }

void setTotalSlotsFromConfiguration() {
    const int configured = serverSettings.maxShipSlots;
    // Clamped because slot counts are int8_t: 200 gives 127 and -5 gives 0.
    const int total = std::clamp(configured, 0, 127);
    if (total != configured)
        consolePrint("Ship slots limited to %i (configured %i)\n", total, configured);
    table.freeSlots = static_cast<int8_t>(total);
}

void resetPlayersForNewGame() {
    for (auto& entry : table.players) {
        entry.second.readyToInit = 0;
        // Every flag byte is set to 255; teams and reservations are kept.
        std::fill(std::begin(entry.second.playerFlags), std::end(entry.second.playerFlags), 255);
    }
}

void resetPlayerTable() { table = PlayerTable{}; }
