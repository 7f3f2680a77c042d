// What each command identifier carries, and the checks a receiver runs on a raw packet before
// it reads or copies a record out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/records.h"

// Every identifier that carries a record, with its record type, in ascending order (104, 119
// and 120 carry none). The kind table and recordId below are built from this one list: a new
// record is one line here.
#define PROTOCOL_RECORD_KINDS(X)                       \
    X(cmd_empty, BaseCommand)                          \
    X(cmd_notifier, Notifier)                          \
    X(cmd_coordinates, Coordinates)                    \
    X(cmd_damagelevel, Damagelevel)                    \
    X(cmd_ship_info, ShipInfo)                         \
    X(cmd_weather_info, WeatherInfo)                   \
    X(cmd_cannon_shot, CannonShot)                     \
    X(cmd_slot_info, SlotInfo)                         \
    X(cmd_connection_status, ConnectionStatus)         \
    X(cmd_simple_position, simplePosition)             \
    X(cmd_log_in, LogIn)                               \
    X(cmd_game_type, GameType)                         \
    X(cmd_server_link, ServerLink)                     \
    X(cmd_buoy_info, BuoyInfo)                         \
    X(cmd_chat, Chat)                                  \
    X(cmd_team_score, TeamScore)                       \
    X(cmd_respawn_ship, RespawnShip)                   \
    X(cmd_player_info, PlayerInfo)                     \
    X(cmd_authentication, Authentication)              \
    X(cmd_update_account, UpdateAccount)               \
    X(cmd_update_in_game, UpdateInGame)                \
    X(cmd_verify_login, VerifyLogin)                   \
    X(cmd_verify_login_result, VerifyLoginResult)      \
    X(cmd_update_player_stats, UpdatePlayerStats)      \
    X(cmd_verify_stats_result, VerifyStatsResult)      \
    X(cmd_cannon_target, CannonTarget)                 \
    X(cmd_version_update, VersionUpdate)               \
    X(cmd_check_for_update, CheckForUpdate)            \
    X(cmd_pirate_results, PirateResults)               \
    X(cmd_pirate_results_reply, PirateResultsReply)

namespace protocol {

struct RecordKind {
    uint8_t id;
    int size;                    // bytes of the record, header included
    const char* identifierName;  // "cmd_ship_info"
    const char* typeName;        // "ShipInfo"
};

// The identifier of a record type, known at compile time: RecordIdOf<KSTMP::ShipInfo>::value
// is cmd_ship_info. Only the types of the list have one.
template <class Record>
struct RecordIdOf;

#define PROTOCOL_RECORD_ID(identifier, Type)                          \
    template <>                                                       \
    struct RecordIdOf<KSTMP::Type> {                                  \
        static constexpr uint8_t value = KSTMP::identifier;           \
    };
PROTOCOL_RECORD_KINDS(PROTOCOL_RECORD_ID)
#undef PROTOCOL_RECORD_ID

// A type that is sent as one command record.
template <class T>
concept CommandRecord = requires { RecordIdOf<T>::value; };

template <CommandRecord Record>
inline constexpr uint8_t recordId = RecordIdOf<Record>::value;

// Identifier reported for an absent or too short packet.
inline constexpr uint8_t noPacketIdentifier = 255;

// Every identifier that carries a record, in ascending order.
std::span<const RecordKind> recordKinds();
// The kind for an identifier, or nullptr when it carries no record.
const RecordKind* recordKind(uint8_t id);

// Byte 5 when byte 0 is the time stamp marker (25), else byte 0; 255 for no packet or for a
// marked packet too short to hold byte 5.
uint8_t packetIdentifier(const unsigned char* data, size_t length);

// True when the buffer holds a whole record of a known type: time stamp marker, a known
// identifier, at least that type's size, and a header `size` equal to it. A receiver reads or
// copies a record only when this holds, and then only the type's size.
bool isWellFormedRecord(const unsigned char* data, size_t length);

}  // namespace protocol
