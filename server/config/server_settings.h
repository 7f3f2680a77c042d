// The server configuration: serverconfig.txt and the buoy, start and group files it names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/battle_records.h"
#include "protocol/lobby_records.h"

struct ServerSettings {
    int port = 61116;
    std::string name = "Zuvi Vaze Vadaruri";
    std::string servername;
    std::string password;
    int gameType = 0;  // -1..4
    int timeOfDay = 12;
    int weather = 0;
    int gameLength = 15;  // minutes
    int time_left_s = 15 * 60;  // gameLength in seconds, set by every load
    bool dcAllowed = true;
    bool rtsAllowed = true;
    int waitForOthersLength = 2;  // seconds
    int maxShipsPerPlayer = 1;
    int playerLimit = 10;
    int maxShipSlots = 10;
    bool clanserver = false;
    float requiredVersion = -1.0f;  // once a load sets it to 0 or more, it stays
    int realism = 1;
    uint16_t randomAngle = 0;  // 1..360, drawn at every load
    static constexpr int shipClassCount = 11;
    int availableShips[shipClassCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::string groupFile;
    std::string groupName;

    // Service keys, each off (empty or 0) when its key is absent from a load.
    std::string eventLog;       // event_log: the event log's file, relative to the program folder
    std::string banFile;        // ban_file: bans kept across restarts, relative to the program folder
    std::string masterServer;   // master_server: host[:port] whose verdicts alone are taken
    std::string statusFile;     // status_file: JSON state for supervisors, relative to the program folder
    int loginTimeoutS = 0;            // login_timeout: seconds a connection may stay without logging in
    int maxConnectionsPerAddress = 0; // max_connections_per_address
    int maxLoginsPerMinute = 0;       // max_logins_per_minute: per address

    std::vector<KSTMP::ServerLink> serverLinks;
    std::vector<KSTMP::BuoyInfo> buoys;
    std::map<uint8_t, std::vector<KSTMP::VC3>> teamStarts;
    std::map<uint8_t, KSTMP::VC3> teamCentres;
};

// The process-wide configuration, kept across loads; only loadServerSettings writes it.
extern const ServerSettings& serverSettings;
// The defaults, as a fresh process starts with them.
void resetServerSettings();

// A UDP port the server can listen on and name its port lock after.
inline bool isListeningPort(int port) { return port >= 1 && port <= 65535; }

// Buoy ids are signed bytes: a buoy file's list ends at this many buoys.
constexpr int maxBuoys = 128;
// Team numbers are bytes: a start file's teams end at this many.
constexpr int maxTeams = 256;

// The configured game type's name as the start-up banner and the status file show it: a value
// without an end rule of its own (-1, or out of range) reads as Last Ship floating.
const char* bannerGameTypeName(int gameType);

// The server's version, announced in its event log and status file.
extern const char* const serverVersion;

// `name` as a path: unchanged when absolute, otherwise inside `dataDirectory`.
std::string programFolderPath(const std::string& dataDirectory, const std::string& name);

// Reads `dataDirectory` + "/serverconfig.txt" (dataDirectory: the program's folder without a
// trailing '/'), then the buoy and start files it names (as written, relative to the working
// directory), into serverSettings, drawing randomAngle, then time_of_day and weather when
// out of range, with rand(). Rebuilds serverLinks, buoys, teamStarts and teamCentres. Reads
// only: the event log, the service keys and the instance pool are the server's to apply.
// False, with a console line, when the port is outside 1..65535.
bool loadServerSettings(const std::string& dataDirectory);

// A group file named without a group name, which the pool leaves alone.
bool groupFileUnused(const ServerSettings& settings);
