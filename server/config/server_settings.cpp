/*
 * Fills the process-wide ServerSettings from serverconfig.txt and from the buoy and start files it
 * names, all read into one Settings store. loadServerSettings first reads the scalar keys and
 * corrects out-of-range ones. Helper readers then rebuild the ship, link and service fields. The
 * buoy and start files are loaded into the same store before buoys and team starts are read.
 * Settings::load merges into the groups it already holds, so a later file can add keys to, or
 * replace keys in, an earlier file's groups; this is why group_file and group_name are read last.
 */
#include "server/config/server_settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/console.h"
#include "platform/file_access.h"
#include "platform/program_path.h"
#include "protocol/game_types.h"
#include "protocol/wire_names.h"
#include "server/config/settings.h"

namespace {
// The only writable instance; serverSettings is a const reference to it, so outside this file it
// can only be read. Scalar keys absent from a load keep the value of the previous load.
ServerSettings loadedSettings;
}  // namespace

const ServerSettings& serverSettings = loadedSettings;

// This also restores requiredVersion to -1, so that the next load reads it again.
void resetServerSettings() { loadedSettings = ServerSettings{}; }

const char* const serverVersion = PW_VERSION;

namespace {

const char* const config = "ServerConfig";

// Keeps derived products inside int range: a gameLength of 40000000 minutes gives 2400000000
// seconds, which becomes INT32_MAX.
int32_t clampToInt(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Up to `size` bytes of `text`; shorter texts are followed by zero bytes, a text of `size`
// bytes or more fills the field without a terminator.
void copyField(char* field, size_t size, const std::string& text) {
    // Zeroing the whole field first is what pads shorter texts with zero bytes.
    memset(field, 0, size);
    memcpy(field, text.data(), std::min(size, text.size()));
}

// Slot i takes the i-th comma-separated piece when it converts whole to an int, otherwise -1; for
// example "3,x,5" gives 3, -1, 5 and then -1 for the remaining eight slots.
void readAvailableShips(const std::string& text, ServerSettings& s) {
    std::vector<std::string> pieces;
    Settings::splitList(text, pieces, ',');
    for (int i = 0; i < ServerSettings::shipClassCount; ++i) {
        int number = 0;
        const bool valid = i < static_cast<int>(pieces.size()) && convertStrict(pieces[i], number);
        s.availableShips[i] = valid ? number : -1;
    }
}

// Each key of the "links" group gives one link named after the key. A value such as "host:7000"
// splits at its first colon into ip and port text; a value without a colon is taken whole as the
// port.
void readLinks(const Settings& store, ServerSettings& s) {
    s.serverLinks.clear();
    std::vector<std::string> keys;
    store.listKeys("links", keys);
    for (const std::string& key : keys) {
        KSTMP::ServerLink link;
        copyField(link.linkName, sizeof link.linkName, key);
        std::string value;
        store.getString("links", key, value);
        std::string portText = value;
        const size_t colon = value.find(':');
        if (colon != std::string::npos) {
            copyField(link.ip, sizeof link.ip, value.substr(0, colon));
            portText = value.substr(colon + 1);
        }
        uint16_t port = 0;
        // Port text that is not a whole number in 0..65535 (negative, too large or empty) gives
        // port 0.
        if (!convertStrict(portText, port)) port = 0;
        link.port = port;
        s.serverLinks.push_back(link);
    }
}

// Groups b0, b1, ... are read until the first one without a Type key, so a gap ends the list: with
// b0, b1 and b3 only two buoys are read. Each buoy starts paused, with its timer and reset value
// both taken from Time.
void readBuoys(const Settings& store, ServerSettings& s) {
    s.buoys.clear();
    for (int i = 0; i < maxBuoys; ++i) {
        const std::string group = "b" + std::to_string(i);
        int type = -1;
        if (!store.getInt(group, "Type", type)) break;
        int nextType = -1;
        store.getInt(group, "NextType", nextType);  // read, without effect
        SettingVector position;
        store.getVector(group, "Position", position);
        int time = 0;
        store.getInt(group, "Time", time);
        int effectRange = 10;
        store.getInt(group, "EffectRange", effectRange);
        int holdRange = 10;
        store.getInt(group, "HoldRange", holdRange);

        KSTMP::BuoyInfo buoy;
        buoy.buoyId = static_cast<int8_t>(i);
        buoy.buoyType = static_cast<int8_t>(type);
        buoy.nextType = -1;
        buoy.position = KSTMP::VC3(position.x, position.y, position.z);
        buoy.timer = static_cast<int16_t>(time);
        buoy.timerReset = static_cast<int16_t>(time);
        buoy.paused = 1;
        buoy.effectRange = static_cast<int16_t>(effectRange);
        buoy.holdRange = static_cast<int16_t>(holdRange);
        s.buoys.push_back(buoy);
    }
}

// Teams are numbered from 0 and end at the first team group without a key "0". Within a team,
// start keys 0, 1, 2, ... are read until the first missing one. The centre is their mean; for
// example, starts (0,0,0) and (10,0,20) give (5,0,10).
void readStarts(const Settings& store, ServerSettings& s) {
    s.teamStarts.clear();
    s.teamCentres.clear();
    for (int team = 0; team < maxTeams; ++team) {
        const std::string group = "team" + std::to_string(team);
        if (!store.hasKey(group, "0")) break;
        std::vector<KSTMP::VC3>& starts = s.teamStarts[static_cast<uint8_t>(team)];
        double sum[3] = {0, 0, 0};
        SettingVector position;
        for (int k = 0; store.getVector(group, std::to_string(k), position); ++k) {
            starts.emplace_back(position.x, position.y, position.z);
            sum[0] += position.x;
            sum[1] += position.y;
            sum[2] += position.z;
        }
        if (!starts.empty()) {
            const double count = static_cast<double>(starts.size());
            s.teamCentres[static_cast<uint8_t>(team)] =
                KSTMP::VC3(static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
                           static_cast<float>(sum[2] / count));
        }
    }
}

// The service keys: absent means off, and a negative number is off too.
void readServiceKeys(const Settings& store, ServerSettings& s) {
    // Each field is cleared before it is read, so a key removed from the file since the previous
    // load turns its service off instead of keeping the old value.
    s.eventLog.clear();
    store.getString(config, "event_log", s.eventLog);
    s.banFile.clear();
    store.getString(config, "ban_file", s.banFile);
    s.masterServer.clear();
    store.getString(config, "master_server", s.masterServer);
    s.statusFile.clear();
    store.getString(config, "status_file", s.statusFile);
    const auto readLimit = [&store](const char* key, int& field) {
        field = 0;
        store.getInt(config, key, field);
        field = std::max(field, 0);
    };
    readLimit("login_timeout", s.loginTimeoutS);
    readLimit("max_connections_per_address", s.maxConnectionsPerAddress);
    readLimit("max_logins_per_minute", s.maxLoginsPerMinute);
}

}  // namespace

std::string programFolderPath(const std::string& dataDirectory, const std::string& name) {
    // An empty name stays empty, so a service that is off keeps reading as off after the path is
    // built.
    if (name.empty() || platform::fileSystemPath(name).is_absolute()) return name;
    return dataDirectory + platform::pathSeparator + name;
}

bool groupFileUnused(const ServerSettings& settings) {
    return !settings.groupFile.empty() && settings.groupName.empty();
}

bool loadServerSettings(const std::string& dataDirectory) {
    ServerSettings& s = loadedSettings;
    // Drawn again at every load, whatever the file holds.
    s.randomAngle = static_cast<uint16_t>(rand() % 360 + 1);

    Settings store;
    // The file name is joined with '/', while programFolderPath uses the platform's separator.
    const std::string configFile = dataDirectory + "/serverconfig.txt";
    // A file that cannot be opened only logs an error; every field then keeps its current value.
    store.load(configFile);
    std::error_code error;
    // The warning is given only when the file exists, so a missing file stays silent here.
    if (std::filesystem::exists(configFile, error) && store.groups().count(config) == 0)
        platform::consolePrint("serverconfig.txt holds no ServerConfig group: the defaults apply\n");

    store.getInt(config, "port", s.port);
    // An invalid port does not stop the load: every other key is still read, and only the return
    // value reports it.
    const bool portValid = isListeningPort(s.port);
    if (!portValid)
        platform::consolePrint("Invalid port %d in serverconfig.txt: the port must be 1 to 65535\n", s.port);
    store.getString(config, "name", s.name);
    store.getString(config, "servername", s.servername);
    if (s.servername.empty()) s.servername = platform::computerName();
    store.getString(config, "password", s.password);

    int gameType = 0;
    store.getInt(config, "game_type", gameType);
    // Unlike most keys, this one starts from the local 0, so an absent key resets the game type to
    // 0 instead of keeping the previous load's value.
    s.gameType = gameType < protocol::lowestGameType || gameType > protocol::highestGameType
                     ? protocol::gameTypeLastShipFloating
                     : gameType;

    store.getInt(config, "time_of_day", s.timeOfDay);
    // A value outside 0..24 becomes 6, 12 or 18.
    if (s.timeOfDay < 0 || s.timeOfDay > 24) s.timeOfDay = 6 * (rand() % 3 + 1);

    store.getInt(config, "weather", s.weather);
    // A value outside 0..3 becomes 1, 2 or 3.
    if (s.weather < 0 || s.weather > 3) s.weather = rand() % 3 + 1;

    store.getInt(config, "game_length", s.gameLength);
    s.time_left_s = clampToInt(int64_t{s.gameLength} * 60);

    store.getBool(config, "dc_allowed", s.dcAllowed);
    store.getBool(config, "rts_allowed", s.rtsAllowed);
    store.getInt(config, "wait_for_others_length", s.waitForOthersLength);
    store.getInt(config, "max_ships_per_player", s.maxShipsPerPlayer);
    store.getInt(config, "max_players", s.playerLimit);
    // For example, 10 players with 2 ships each give 20 slots; the product is clamped to int
    // range.
    s.maxShipSlots = clampToInt(int64_t{s.playerLimit} * s.maxShipsPerPlayer);
    store.getBool(config, "clanserver", s.clanserver);
    if (s.requiredVersion < 0.0f) store.getFloat(config, "requiredVersion", s.requiredVersion);

    // As with game_type, an absent key resets realism to 1 rather than keeping the previous load's
    // value.
    int realism = 1;
    store.getInt(config, "realism", realism);
    s.realism = realism;

    std::string availableShips;
    store.getString(config, "available_ships", availableShips);
    readAvailableShips(availableShips, s);
    readLinks(store, s);
    readServiceKeys(store, s);

    std::string buoyFile;
    store.getString(config, "buoy_file", buoyFile);
    // The same store is reused, so this file's groups are merged with those of serverconfig.txt.
    store.load(buoyFile);
    readBuoys(store, s);

    std::string startFile;
    store.getString(config, "start_file", startFile);
    store.load(startFile);
    readStarts(store, s);

    // Read last: a ServerConfig group in the buoy or start file may change these two.
    store.getString(config, "group_file", s.groupFile);
    store.getString(config, "group_name", s.groupName);
    return portValid;
}

const char* bannerGameTypeName(int gameType) {
    // Only values from last-ship-floating up to the highest game type keep their own name.
    const bool ownEndRule = gameType >= protocol::gameTypeLastShipFloating && gameType <= protocol::highestGameType;
    return protocol::gameTypeName(ownEndRule ? gameType : protocol::gameTypeLastShipFloating);
}
