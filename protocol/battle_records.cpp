/*
 * Default constructors and copy assignments of the battle records. Each constructor hands
 * BaseCommand its command identifier and a fixed record size. It then starts indexes and teams at
 * -1 where they are unset and zeroes counters, filling arrays byte by byte with memset. Most
 * assignments are defaulted; ShipInfo and UpdatePlayerStats copy field by field, their base part
 * first and their arrays with memcpy.
 */
#include <cstring>

#include "protocol/battle_records.h"

namespace KSTMP {

ShipInfo::ShipInfo()
    : BaseCommand(cmd_ship_info, 145),
      shipIndex(-1),
      owner(FakeAddress::unassigned()),
      ownerShipIndex(0),
      shipClass(0),
      team(0),
      afloat(1),
      kills(0),
      sunkAtMinute(0),
      statsHandled(0),
      hitsA(0),
      hitsB(0),
      friendlyHitsA(0),
      friendlyHitsB(0),
      sinkOrder(0),
      shipByte(0),
      tallyA(0),
      tallyB(0),
      respawns(0),
      winner(0),
      teamSizeAtEnd(0) {
    // The arrays are set in the body with memset; each call covers the whole member through
    // sizeof, so a resized array is still set in full.
    std::memset(name, 0, sizeof name);
    std::memset(damageDealtA, 0, sizeof damageDealtA);
    std::memset(damageDealtB, 0, sizeof damageDealtB);
    std::memset(scores, 0, sizeof scores);
    // killsByClass alone starts with every byte 0xFF rather than zero.
    std::memset(killsByClass, 0xFF, sizeof killsByClass);
    std::memset(friendlyDamageA, 0, sizeof friendlyDamageA);
    std::memset(friendlyDamageB, 0, sizeof friendlyDamageB);
}

// Copies the BaseCommand header first, so the identifier, size, timestamp and target follow the
// source. A field added to ShipInfo must also be added here, or assignment leaves it unchanged.
ShipInfo& ShipInfo::operator=(const ShipInfo& o) {
    BaseCommand::operator=(o);
    shipIndex = o.shipIndex;
    owner = o.owner;
    ownerShipIndex = o.ownerShipIndex;
    shipClass = o.shipClass;
    position = o.position;
    // memcpy takes the destination's sizeof; source and destination are the same member, so the
    // byte counts agree.
    std::memcpy(name, o.name, sizeof name);
    team = o.team;
    afloat = o.afloat;
    std::memcpy(damageDealtA, o.damageDealtA, sizeof damageDealtA);
    std::memcpy(damageDealtB, o.damageDealtB, sizeof damageDealtB);
    std::memcpy(scores, o.scores, sizeof scores);
    kills = o.kills;
    sunkAtMinute = o.sunkAtMinute;
    statsHandled = o.statsHandled;
    std::memcpy(killsByClass, o.killsByClass, sizeof killsByClass);
    hitsA = o.hitsA;
    hitsB = o.hitsB;
    friendlyHitsA = o.friendlyHitsA;
    friendlyHitsB = o.friendlyHitsB;
    std::memcpy(friendlyDamageA, o.friendlyDamageA, sizeof friendlyDamageA);
    std::memcpy(friendlyDamageB, o.friendlyDamageB, sizeof friendlyDamageB);
    sinkOrder = o.sinkOrder;
    shipByte = o.shipByte;
    tallyA = o.tallyA;
    tallyB = o.tallyB;
    respawns = o.respawns;
    winner = o.winner;
    teamSizeAtEnd = o.teamSizeAtEnd;
    return *this;
}

// The index fields start at -1 and the factor at 1.0f, not zero.
Coordinates::Coordinates()
    : BaseCommand(cmd_coordinates, 95),
      shipIndex(-1),
      coordFlagA(0),
      coordFlagB(0),
      coordIndexA(-1),
      coordFactor(1.0f),
      coordIndexB(-1),
      coordValue(0) {}

// The defaulted assignment copies the header and every field, new ones included.
Coordinates& Coordinates::operator=(const Coordinates&) = default;

simplePosition::simplePosition()
    : BaseCommand(cmd_simple_position, 42),
      shipIndex(-1),
      positionFlag(0) {}

simplePosition& simplePosition::operator=(const simplePosition&) = default;

// attackerIndex and sunk start at -1, unlike the zeroed damage values.
Damagelevel::Damagelevel()
    : BaseCommand(cmd_damagelevel, 44),
      hull(0),
      sails(0),
      crew(0),
      damageD(0),
      damageE(0),
      attackerIndex(-1),
      sunk(-1),
      byShip(0),
      damageKind(0) {}

Damagelevel& Damagelevel::operator=(const Damagelevel&) = default;

CannonShot::CannonShot()
    : BaseCommand(cmd_cannon_shot, 58),
      cannonByte(0),
      ballType(0),
      hitTime(0) {}

CannonShot& CannonShot::operator=(const CannonShot&) = default;

CannonTarget::CannonTarget()
    : BaseCommand(cmd_cannon_target, 35),
      targetA(1),
      targetB(255),
      targetC(255),
      targetValue(0.0f) {}

CannonTarget& CannonTarget::operator=(const CannonTarget&) = default;

RespawnShip::RespawnShip()
    : BaseCommand(cmd_respawn_ship, 41),
      shipIndex(-1) {}

RespawnShip& RespawnShip::operator=(const RespawnShip&) = default;

// weatherA starts at 1, the other weather values at zero.
WeatherInfo::WeatherInfo()
    : BaseCommand(cmd_weather_info, 42),
      weatherValueA(0),
      weatherValueB(0),
      weatherValueC(0),
      weatherA(1),
      weatherValueD(0) {}

WeatherInfo& WeatherInfo::operator=(const WeatherInfo&) = default;

BuoyInfo::BuoyInfo()
    : BaseCommand(cmd_buoy_info, 55),
      buoyId(-1),
      buoyType(0),
      nextType(-1),
      team(-1),
      timer(0),
      timerReset(0),
      paused(0),
      ship(-1),
      effectRange(50),
      holdRange(10),
      changed(0) {}

BuoyInfo& BuoyInfo::operator=(const BuoyInfo&) = default;

TeamScore::TeamScore()
    : BaseCommand(cmd_team_score, 31),
      team(-1),
      score(0) {}

TeamScore& TeamScore::operator=(const TeamScore&) = default;

// Built on the LogIn constructor, so LogIn's init zeroes the login fields before these are set;
// the identifier and size are this record's own.
UpdatePlayerStats::UpdatePlayerStats()
    : LogIn(cmd_update_player_stats, 510),
      server(FakeAddress::unassigned()),
      player(FakeAddress::unassigned()),
      statsValue(0),
      statsFlag(0),
      statsLast(0) {
    std::memset(statsCounters, 0, sizeof statsCounters);
    std::memset(statsByClass, 0, sizeof statsByClass);
    std::memset(statsBytes, 0, sizeof statsBytes);
    std::memset(statsTallies, 0, sizeof statsTallies);
    // This is set after the memset, which would otherwise clear it: statsTallies[1] starts at
    // 65535, every other element at zero.
    statsTallies[1] = 65535;
}

// LogIn's assignment copies the header and the login fields; the rest follows field by field, so a
// new member needs a line here.
UpdatePlayerStats& UpdatePlayerStats::operator=(const UpdatePlayerStats& o) {
    LogIn::operator=(o);
    server = o.server;
    player = o.player;
    std::memcpy(statsCounters, o.statsCounters, sizeof statsCounters);
    std::memcpy(statsByClass, o.statsByClass, sizeof statsByClass);
    std::memcpy(statsBytes, o.statsBytes, sizeof statsBytes);
    statsValue = o.statsValue;
    std::memcpy(statsTallies, o.statsTallies, sizeof statsTallies);
    statsFlag = o.statsFlag;
    statsLast = o.statsLast;
    return *this;
}

VerifyStatsResult::VerifyStatsResult()
    : BaseCommand(cmd_verify_stats_result, 45),
      server(FakeAddress::unassigned()),
      player(FakeAddress::unassigned()),
      success(0) {}

VerifyStatsResult& VerifyStatsResult::operator=(const VerifyStatsResult&) = default;

// Also built on LogIn, with its own identifier and size.
PirateResults::PirateResults()
    : LogIn(cmd_pirate_results, 361),
      server(FakeAddress::unassigned()),
      player(FakeAddress::unassigned()),
      resultA(0),
      resultB(0),
      resultC(0) {}

PirateResults& PirateResults::operator=(const PirateResults&) = default;

// As in VerifyStatsResult, both addresses start unassigned and the result at zero.
PirateResultsReply::PirateResultsReply()
    : BaseCommand(cmd_pirate_results_reply, 46),
      server(FakeAddress::unassigned()),
      player(FakeAddress::unassigned()),
      resultCode(0) {}

PirateResultsReply& PirateResultsReply::operator=(const PirateResultsReply&) = default;

}  // namespace KSTMP
