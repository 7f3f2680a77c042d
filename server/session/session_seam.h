// The session as the server engine reaches it: start and full reset, the pass, the records the
// session handles, a connection's standing and departure, and a read-only snapshot. The engine
// decides who may send what (admission); the session acts on what it is handed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/system_address.h"

namespace KSTMP {
struct BuoyInfo;
struct CannonTarget;
struct Chat;
struct ConnectionStatus;
struct Coordinates;
struct Damagelevel;
struct Notifier;
struct PlayerInfo;
struct ShipInfo;
struct SlotInfo;
struct VerifyStatsResult;
struct simplePosition;
}  // namespace KSTMP

// What the session asks of the engine.
struct SessionServices {
    // The engine's configuration load (settings, event log, service keys, pool step), run by
    // every full reset between emptying the tables and taking the configured lengths and slots.
    void (*loadConfiguration)() = nullptr;
};

// What a fresh process starts with: every table emptied, the clock taken, `services` kept.
void sessionStart(const SessionServices& services);
// Full reset ("Clear everything"): tables emptied, the configuration loaded, the lobby phase set.
// The session runs it too when the last player leaves and when an empty server idles a minute.
void sessionReset();
// The server listens: the lobby phase printed and announced.
void sessionOpen();

struct SessionPass {
    uint32_t elapsedMs = 0;  // measured by this pass
    int playerCount = 0;     // after it
};
// One pass of the session: timers, phase changes, the battle's rules.
SessionPass sessionTick();

// Records the session handles, read in place (a relay may rewrite them).
void sessionRecord(const SystemAddress& sender, KSTMP::ShipInfo* record);
void sessionRecord(const SystemAddress& sender, KSTMP::Coordinates* record);
void sessionRecord(const SystemAddress& sender, KSTMP::simplePosition* record);
void sessionRecord(const SystemAddress& sender, KSTMP::Damagelevel* record);
void sessionRecord(const SystemAddress& sender, KSTMP::BuoyInfo* record);
void sessionRecord(const SystemAddress& sender, KSTMP::SlotInfo* record);
void sessionRecord(const SystemAddress& sender, KSTMP::PlayerInfo* record);
void sessionRecord(const SystemAddress& sender, KSTMP::Chat* record);
void sessionRecord(const SystemAddress& sender, KSTMP::CannonTarget* record);
void sessionRecord(const SystemAddress& sender, KSTMP::VerifyStatsResult* record);
void sessionRecord(const SystemAddress& sender, KSTMP::ConnectionStatus* record);  // answered with the phase
// A Notifier: true when its code is one of the session's (readiness, ship notices, slot, ship
// list, phase and buoy questions, team, ping), false when the session leaves it alone.
bool sessionNotice(const SystemAddress& sender, KSTMP::Notifier* record);

// A connection ended: every trace of it goes (reservations, player entry, readiness, ships),
// then the readiness tests, the stop of an emptied battle and the reset of an empty server.
void sessionDeparture(const SystemAddress& address);

// What the session holds of one address, and how many players it holds in all (for the checks
// of a free place).
struct SessionStanding {
    bool player = false;
    int32_t reservedSlots = 0;
    int playerCount = 0;
};
SessionStanding sessionStanding(const SystemAddress& address);

struct SessionPlayerView {
    SystemAddress address;
    std::string name;  // as the client sent it, any bytes
    int team = 0;
    int32_t reservedSlots = 0;
};

// The session as the console, the lobby announcement and the status file show it.
struct SessionSnapshot {
    int phase = 0;
    std::vector<SessionPlayerView> players;  // in address order
    int freeSlots = 0;
    int reservedSlots = 0;  // by everybody
    bool countdownRunning = false;
    int32_t countdownLeftMs = 0;  // never below 0
};
SessionSnapshot sessionSnapshot();
