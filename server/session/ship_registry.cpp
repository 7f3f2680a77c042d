/*
 * Keeps the ship registry of the battle together with the tables keyed by ship index: the
 * registering connection, the respawn countdowns, the mirror copies, the used start positions and
 * the per-team start lists. onShipInfo is the path by which client ships are created or updated.
 * The coordinate, position, damage and notice handlers look ships up by index and relay the
 * record, and in clone mode they redirect it to the copy and back to the sender. applyDamage
 * scores a hit into both ships, respawn_tick revives ships lost in domination, and removeShipsOf
 * drops a departing connection's ships with all their index-keyed entries. Start data is copied
 * from the settings once per reset and used up as positions are handed out.
 */
#include "server/session/ship_registry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/game_types.h"
#include "protocol/records.h"
#include "server/config/line_budget.h"
#include "server/config/server_settings.h"
#include "server/send/peer.h"
#include "server/send/send.h"
#include "server/session/class_factors.h"
#include "server/session/players.h"
#include "server/session/session_state.h"

using KSTMP::VC3;
using platform::consolePrint;

namespace {

constexpr float mirrorOffset = 100.0f;
constexpr int32_t respawnDelayMs = 10000;
constexpr int startRetries = 10;

ShipRegistryState reg;

// Matches the shipIndex field, not the vector position. Removals and clones leave gaps and indices
// out of order, so the search scans the whole registry.
KSTMP::ShipInfo* findEntry(int index) {
    if (index < 0 || index >= static_cast<int>(maxShips)) return nullptr;
    for (auto& s : reg.shipRegistry)
        if (s.shipIndex == index) return &s;
    return nullptr;
}

// Because of startDataTaken, the start lists are copied from the settings once per reset. Later
// calls keep using up those same copies.
void takeStartData() {
    if (reg.startDataTaken) return;
    reg.startLists.clear();
    reg.groupCentres.clear();
    for (const auto& [team, list] : serverSettings.teamStarts) reg.startLists[team] = list;
    for (const auto& [team, centre] : serverSettings.teamCentres) reg.groupCentres[team] = centre;
    reg.startDataTaken = true;
}

// Smallest index no registered ship holds; -1 when all 128 are taken.
int freeIndex(const std::set<int>& taken) {
    // Example: with {0, 1, 3} taken the result is 2, so a freed index is reused first.
    for (int i = 0; i < static_cast<int>(maxShips); ++i)
        if (!taken.count(i)) return i;
    return -1;
}

std::set<int> takenIndices() {
    std::set<int> taken;
    for (const auto& s : reg.shipRegistry) taken.insert(s.shipIndex);
    return taken;
}

// Truncation toward zero for printing a client's coordinate; NaN and values beyond int
// print as 0 or the nearest int.
int wholePart(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

// The sum is taken in uint16_t, so it wraps: 32767 plus 1 gives -32768.
int16_t add16(int16_t a, int b) { return static_cast<int16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)); }

bool isAfloat(const KSTMP::ShipInfo& s) { return s.afloat != 0; }

int gameType() { return serverSettings.gameType; }

// Counts the registry entries whose registrant is this sender; mayRegisterShip compares the count
// with the sender's reservation.
int shipsRegisteredBy(const SystemAddress& sender) {
    int count = 0;
    for (const auto& entry : reg.registrants) count += entry.second == sender;
    return count;
}

bool registeredBy(int8_t index, const SystemAddress& sender) {
    auto registrant = reg.registrants.find(index);
    return registrant != reg.registrants.end() && registrant->second == sender;
}

// A refused ship, and a record naming an unknown ship: their lines, bounded per host.
bool refusalLine(const SystemAddress& sender) { return lineAllowed(LineKind::shipRefused, sender); }
bool unknownShipLine(const SystemAddress& sender) { return lineAllowed(LineKind::badShip, sender); }

// A new ship is taken from players only, up to the slots each reserved, and never in the name
// of another player: its `owner` may not be the address of another connection in the player
// table (that ship would go when that player leaves, and take the name its own ship needs).
bool mayRegisterShip(const SystemAddress& sender, const KSTMP::FakeAddress& owner) {
    // The checks run in order: the sender is a player, the named owner is no other player, and the
    // sender has a reservation left. Example: with 2 reserved slots and 2 ships registered, a
    // third ship is refused.
    if (!isPlayer(sender)) {
        if (refusalLine(sender))
            consolePrint("%s is not a player; ship info dropped\n", addressText(sender));
        return false;
    }
    const SystemAddress named = owner.toSystemAddress();
    if (named != sender && isPlayer(named)) {
        if (refusalLine(sender))
            consolePrint("%s named player %s as the owner of its new ship; ship refused\n", addressText(sender),
                         addressText(named));
        return false;
    }
    const int registered = shipsRegisteredBy(sender);
    const int32_t reserved = reservationCount(sender);
    if (registered >= reserved) {
        if (refusalLine(sender))
            consolePrint("%s has registered %i ships for %i reserved slots; ship refused\n", addressText(sender),
                         registered, reserved);
        return false;
    }
    return true;
}

}  // namespace

const std::vector<KSTMP::ShipInfo>& shipRegistry() { return reg.shipRegistry; }
bool cloneMode() { return reg.cloneMode; }
const KSTMP::ShipInfo* findShip(int index) { return findEntry(index); }

// A team's start list is used front first. Once the list is empty, a point 0..99 from the team
// centre on x and z is used, with y set to 0. A team with no list, or with an empty list and no
// centre, leaves p as it came.
void pick_start_position(VC3& p, int team, int retries) {
    takeStartData();
    auto list = reg.startLists.find(team);
    if (list != reg.startLists.end()) {
        if (!list->second.empty()) {
            p = list->second.front();
            list->second.erase(list->second.begin());
        } else if (auto centre = reg.groupCentres.find(team); centre != reg.groupCentres.end()) {
            p.x = centre->second.x + static_cast<float>(std::rand() % 100);
            p.y = 0.0f;
            p.z = centre->second.z + static_cast<float>(std::rand() % 100);
        }
    }
    // While retries remain, a clash with a used position on x and z picks again with one retry
    // fewer. At zero retries a random point in 10..109 on x and z is taken instead. Negative
    // retries record nothing.
    if (retries > 0) {
        for (const auto& used : reg.usedPositions) {
            if (used.x == p.x && used.z == p.z) {
                pick_start_position(p, team, retries - 1);
                break;
            }
        }
        reg.usedPositions.push_back(p);
    } else if (retries == 0) {
        p.x = static_cast<float>(std::rand() % 100 + 10);
        p.z = static_cast<float>(std::rand() % 100 + 10);
        reg.usedPositions.push_back(p);
    }
}

// Sails count half and crew three quarters of hull, all scaled by the class factor. Example with
// hull 100 and factor 1: an enemy hit gives the attacker +100 and the target -89, because 0.9f is
// just under 0.9. A friendly hit gives the attacker -129 and sets no target points.
DamagePoints damagePoints(int16_t hull, int16_t sails, int16_t crew, float factor, bool friendly) {
    const float h = static_cast<float>(hull) * factor;
    const float s = static_cast<float>(sails) * 0.5f * factor;
    const float c = static_cast<float>(crew) * 0.75f * factor;
    // Products in double of the single-precision constants, truncated toward zero.
    auto cut = [](float v, float k) { return static_cast<int>(static_cast<double>(v) * static_cast<double>(k)); };
    DamagePoints d;
    if (friendly) {
        d.attacker = {-cut(h, 1.3f), -cut(s, 1.3f), -cut(c, 1.3f)};
    } else {
        d.attacker = {static_cast<int>(h), static_cast<int>(s), static_cast<int>(c)};
        d.target = {-cut(h, 0.9f), -cut(s, 0.9f), -cut(c, 0.9f)};
    }
    return d;
}

bool applyDamage(KSTMP::ShipInfo& attacker, KSTMP::ShipInfo& target, const KSTMP::Damagelevel& d, int gameTypeNow) {
    // Same team counts as friendly, except in the last-ship-floating type, where every hit is
    // scored as an enemy hit.
    const bool friendly = gameTypeNow != protocol::gameTypeLastShipFloating && attacker.team == target.team;
    const DamagePoints points =
        damagePoints(d.hull, d.sails, d.crew, class_factor(attacker.shipClass, target.shipClass), friendly);
    for (int k = 0; k < 3; ++k) {
        attacker.scores[k] = add16(attacker.scores[k], points.attacker[k]);
        target.scores[k] = add16(target.scores[k], points.target[k]);
    }
    // Any sunk value other than -1 is a sink; killsByClass counts only classes inside its array,
    // while kills always counts.
    const bool sunk = d.sunk != -1;
    if (sunk) {
        if (target.shipClass < std::size(attacker.killsByClass))
            attacker.killsByClass[target.shipClass] = static_cast<uint8_t>(attacker.killsByClass[target.shipClass] + 1);
        attacker.kills = static_cast<uint8_t>(attacker.kills + 1);
    }
    // The unscaled damage goes to one of four tallies, chosen by friendliness and by whether
    // damageKind is nonzero.
    const int16_t raw[3] = {d.hull, d.sails, d.crew};
    if (friendly && d.damageKind != 0) {
        for (int k = 0; k < 3; ++k) attacker.friendlyDamageA[k] = add16(attacker.friendlyDamageA[k], raw[k]);
        attacker.friendlyHitsA = add16(attacker.friendlyHitsA, 1);
    } else if (friendly) {
        for (int k = 0; k < 3; ++k) attacker.friendlyDamageB[k] = add16(attacker.friendlyDamageB[k], raw[k]);
        attacker.friendlyHitsB = add16(attacker.friendlyHitsB, 1);
    } else if (d.damageKind != 0) {
        for (int k = 0; k < 3; ++k) attacker.damageDealtA[k] = add16(attacker.damageDealtA[k], raw[k]);
        attacker.hitsA = add16(attacker.hitsA, 1);
    } else {
        for (int k = 0; k < 3; ++k) attacker.damageDealtB[k] = add16(attacker.damageDealtB[k], raw[k]);
        attacker.hitsB = add16(attacker.hitsB, 1);
    }
    return sunk;
}

// A ship is named by the `owner` and `ownerShipIndex` its client wrote, and belongs to the
// connection that registered it: only that connection updates it.
void onShipInfo(const SystemAddress& sender, KSTMP::ShipInfo* record) {
    // A match registered by another connection is remembered but does not stop the scan. The
    // record is dropped only when no ship with the same owner and owner index belongs to this
    // sender.
    KSTMP::ShipInfo* entry = nullptr;
    const KSTMP::ShipInfo* foreign = nullptr;
    for (auto& s : reg.shipRegistry) {
        if (s.owner == record->owner && s.ownerShipIndex == record->ownerShipIndex) {
            if (registeredBy(s.shipIndex, sender)) {
                entry = &s;
                break;
            }
            foreign = &s;
        }
    }
    if (entry == nullptr && foreign != nullptr) {
        if (refusalLine(sender))
            consolePrint("%s sent ship info for ship %i, which it did not register; dropped\n", addressText(sender),
                         foreign->shipIndex);
        return;
    }
    // For a new ship the record itself is stamped with the chosen index and start position before
    // it is copied, so the relayed ship carries the server's values.
    if (entry == nullptr) {
        if (!mayRegisterShip(sender, record->owner)) return;
        const int index = freeIndex(takenIndices());
        if (index < 0) {
            if (refusalLine(sender))
                consolePrint("%s: the ship registry is full (%i ships), ship refused\n", addressText(sender),
                         static_cast<int>(reg.shipRegistry.size()));
            return;
        }
        record->shipIndex = static_cast<int8_t>(index);
        pick_start_position(record->position, record->team, startRetries);
        reg.shipRegistry.push_back(*record);
        reg.registrants[record->shipIndex] = sender;
        // This pointer into the vector holds only until the next push_back; it serves the send
        // below.
        entry = &reg.shipRegistry.back();
        consolePrint("%s got a new ship %i\n", addressText(sender), index);
    } else {
        // An update takes only the class, name, team and afloat; index, position and scores keep
        // the server's values.
        entry->shipClass = record->shipClass;
        std::memcpy(entry->name, record->name, sizeof entry->name);
        entry->team = record->team;
        entry->afloat = record->afloat;
        consolePrint("Ship info updated. idx = %i\n", record->shipIndex);
    }
    consolePrint("Sending shipinfo to everybody\n");
    sendToPlayers(entry, true);
}

namespace {

// The copy of the ship a record names, in a mirror battle; null (with a line) when there is none.
KSTMP::ShipInfo* mirroredShip(const SystemAddress& sender, int index, const char* what) {
    // A copy counts only while both the named ship and the ship it maps to are still registered.
    auto copy = reg.copyOf.find(static_cast<int8_t>(index));
    if (findEntry(index) == nullptr || copy == reg.copyOf.end() || findEntry(copy->second) == nullptr) {
        if (unknownShipLine(sender))
            consolePrint("%s sent %s for ship %i, which has no copy; dropped\n", addressText(sender), what, index);
        return nullptr;
    }
    return findEntry(copy->second);
}

void shift(VC3& v) {
    v.x += mirrorOffset;
    v.z += mirrorOffset;
}

}  // namespace

void onCoordinates(const SystemAddress& sender, KSTMP::Coordinates* record) {
    // In clone mode the record is moved to the copy's index, shifted 100 units on x and z, and
    // sent back to the sender alone.
    if (reg.cloneMode) {
        KSTMP::ShipInfo* copy = mirroredShip(sender, record->shipIndex, "coordinates");
        if (copy == nullptr) return;
        record->shipIndex = copy->shipIndex;
        record->target = sender;
        shift(record->position);
        shift(record->positionB);
        sendRecord(record);
        consolePrint("%s sending cloned coordinates x=%i, z=%i\n", addressText(sender), wholePart(record->position.x),
                     wholePart(record->position.z));
        return;
    }
    consolePrint("%s , idx=%isend coordinates x=%i, z=%i\n", addressText(sender), record->shipIndex,
                 wholePart(record->position.x), wholePart(record->position.z));
    sendToPlayers(record, true);
}

void onSimplePosition(const SystemAddress& sender, KSTMP::simplePosition* record) {
    if (reg.cloneMode) {
        KSTMP::ShipInfo* copy = mirroredShip(sender, record->shipIndex, "a position");
        if (copy == nullptr) return;
        record->shipIndex = copy->shipIndex;
        record->target = sender;
        shift(record->position);
        sendRecord(record);
        return;
    }
    sendToPlayers(record, true);
}

void onDamagelevel(const SystemAddress& sender, KSTMP::Damagelevel* record) {
    // Only a by-ship report that names an attacker is scored; every report is relayed to all
    // players after that.
    if (record->byShip == 1 && record->attackerIndex != -1) {
        KSTMP::ShipInfo* target = findEntry(record->shipIndex);
        KSTMP::ShipInfo* attacker = findEntry(record->attackerIndex);
        if (target == nullptr || attacker == nullptr) {
            // Relayed all the same, as an unattributed report is: the target may still be afloat.
            if (unknownShipLine(sender))
                consolePrint("%s sent damage to ship %i by ship %i, which is not registered; not scored\n",
                             addressText(sender), record->shipIndex, record->attackerIndex);
        } else if (applyDamage(*attacker, *target, *record, gameType())) {
            // Whole minutes since process start, by unsigned tick subtraction. Example: 150000 ms
            // gives 2.
            target->sunkAtMinute = (platform::tickCount() - serverStartTick()) / 60000u;
            target->sinkOrder = static_cast<uint8_t>(nextSinkOrder());
        }
    }
    sendToPlayers(record, true);
}

void onShipNotifier(const SystemAddress& sender, KSTMP::Notifier* record) {
    const int code = record->code;
    KSTMP::ShipInfo* ship = findEntry(record->param);
    // A notice whose param names no registered ship is dropped, and a line is printed within the
    // per-host limit.
    if (ship == nullptr) {
        if (unknownShipLine(sender))
            consolePrint("%s sent ship notice %i for ship %i, which is not registered; dropped\n",
                         addressText(sender), code, record->param);
        return;
    }
    switch (code) {
    case KSTMP::ntf_ship_lost_a:
    case KSTMP::ntf_ship_lost_b:
        // A loss notice for a ship already down is swallowed, so a repeat neither relays nor
        // restarts a respawn timer. In domination a 10000 ms respawn countdown starts. Loss
        // notices return before the mirror step.
        if (!isAfloat(*ship)) return;
        ship->afloat = 0;
        sendToPlayers(record, true);
        if (gameType() == protocol::gameTypeDomination) reg.respawnTimers[ship->shipIndex] = respawnDelayMs;
        return;
    case KSTMP::ntf_ship_tally_a:
        ship->tallyA = static_cast<uint16_t>(ship->tallyA + 1);
        break;
    case KSTMP::ntf_ship_tally_b:
        ship->tallyB = static_cast<uint16_t>(ship->tallyB + 1);
        break;
    default:  // the notices: relayed as they are
        break;
    }
    if (reg.cloneMode) {
        KSTMP::ShipInfo* copy = mirroredShip(sender, ship->shipIndex, "a ship notice");
        if (copy == nullptr) return;
        record->param = copy->shipIndex;
        record->target = sender;
        sendRecord(record);
        return;
    }
    sendToPlayers(record, true);
}

void send_ship_list(const SystemAddress& asker) {
    // The list goes out only when the registry holds exactly as many ships as the total of
    // reserved slots; until then the asker gets nothing.
    if (static_cast<long>(reg.shipRegistry.size()) != static_cast<long>(totalReservedSlots())) {
        consolePrint("%s is asking current ships, but server has not recieved all the reservations yet.\n",
                     addressText(asker));
        return;
    }
    consolePrint("%s is asking current ships, send them\n", addressText(asker));
    for (auto& s : reg.shipRegistry) {
        // Each entry's target is overwritten in the registry itself before it is sent.
        s.target = asker;
        sendRecord(&s);
    }
}

// Only the first ship whose owner matches is marked.
void onVerifyStatsResult(const SystemAddress&, KSTMP::VerifyStatsResult* record) {
    for (auto& s : reg.shipRegistry) {
        if (s.owner == record->player) {
            consolePrint("Master server handled stats: %s\n", addressText(record->player.toSystemAddress()));
            s.statsHandled = 1;
            return;
        }
    }
}

// A ship goes when either its client-named owner or its registering connection is the address. Its
// respawn, copy and registrant entries go with it.
void removeShipsOf(const SystemAddress& owner) {
    for (auto it = reg.shipRegistry.begin(); it != reg.shipRegistry.end();) {
        auto registrant = reg.registrants.find(it->shipIndex);
        if (it->owner == owner || (registrant != reg.registrants.end() && registrant->second == owner)) {
            consolePrint("Removing player ships with address %s\n", addressText(owner));
            reg.respawnTimers.erase(it->shipIndex);
            reg.copyOf.erase(it->shipIndex);
            reg.registrants.erase(it->shipIndex);
            it = reg.shipRegistry.erase(it);
        } else {
            ++it;
        }
    }
}

// Clone mode is switched on at every call, but copies are made once per reset. Each copy takes the
// next free index and is owned by the server's external address. Copies are collected first and
// appended after the loop, so the loop never visits them.
void clone_fleet(const SystemAddress& player) {
    reg.cloneMode = true;
    if (reg.fleetCloned) {
        consolePrint("The fleet of %s is cloned already\n", addressText(player));
        return;
    }
    reg.fleetCloned = true;
    consolePrint("Only one player -> DEBUG MODE -> cloning %s ships...\n", addressText(player));
    const SystemAddress server = rakPeer->GetExternalID(player);
    std::set<int> taken = takenIndices();
    std::vector<KSTMP::ShipInfo> copies;
    for (const auto& original : reg.shipRegistry) {
        const int index = freeIndex(taken);
        if (index < 0) {
            consolePrint("The ship registry is full (%i ships), ship %i not cloned\n", static_cast<int>(maxShips),
                         original.shipIndex);
            continue;
        }
        taken.insert(index);
        KSTMP::ShipInfo copy;
        copy = original;
        copy.shipIndex = static_cast<int8_t>(index);
        copy.owner = server;
        copy.target = player;
        reg.copyOf[original.shipIndex] = copy.shipIndex;
        copies.push_back(copy);
    }
    consolePrint("Clones done, starting to send ships.\n");
    for (const auto& copy : copies) {
        consolePrint("Sending ship idx = %i \n", copy.shipIndex);
        reg.shipRegistry.push_back(copy);
        sendRecord(&reg.shipRegistry.back());
    }
}

void respawn_tick(int32_t elapsed) {
    if (reg.respawnTimers.empty()) return;
    std::vector<int8_t> done;
    // Each timer counts down by the pass step. When one ends, its ship is set afloat, its respawns
    // are counted and a respawn with a new start position goes to everyone. Ended entries are
    // erased after the loop, so the map is not changed while it is walked.
    for (auto& [index, left] : reg.respawnTimers) {
        left -= elapsed;
        if (left > 0) continue;
        done.push_back(index);
        KSTMP::ShipInfo* ship = findEntry(index);
        if (ship == nullptr) continue;
        ship->afloat = 1;
        ship->respawns = static_cast<uint8_t>(ship->respawns + 1);
        KSTMP::RespawnShip respawn;
        respawn.shipIndex = index;
        pick_start_position(respawn.position, ship->team, startRetries);
        respawn.target = UNASSIGNED_SYSTEM_ADDRESS;
        sendRecord(&respawn);
    }
    for (int8_t index : done) reg.respawnTimers.erase(index);
}

bool respawnPending(int index) { return reg.respawnTimers.count(static_cast<int8_t>(index)) != 0; }

// Resets everything, including startDataTaken, so the next takeStartData copies the settings
// afresh.
void clearShipsForEverything() { reg = ShipRegistryState{}; }

// Unlike the full clear, the start data is taken at once, from the settings as they stand.
void resetShipsForNewGame() {
    reg = ShipRegistryState{};
    takeStartData();
}

// A winner of -1 marks no ship. A ship of any team other than 0 takes team 1's size.
void recordBattleResult(int winner, int team0Ships, int team1Ships) {
    for (auto& s : reg.shipRegistry) {
        s.winner = winner >= 0 && s.team == winner ? 1 : 0;
        s.teamSizeAtEnd = static_cast<uint8_t>(s.team == 0 ? team0Ships : team1Ships);
    }
}

