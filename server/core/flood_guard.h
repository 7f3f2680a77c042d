// Flood limits for a server on an open network: connections that never log in, too many
// connections from one address, too many logins from one address. Each limit is off at 0.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "net/system_address.h"

struct ServerSettings;

struct FloodLimits {
    int loginTimeoutS = 0;           // a connection not logged in after this long is closed
    int connectionsPerAddress = 0;   // connections from one ip, any port
    int loginsPerMinute = 0;         // LogIn records from one ip in any 60 s
};
FloodLimits floodLimits(const ServerSettings& settings);

inline constexpr uint32_t loginWindowMs = 60000;

struct FloodState {
    struct Connection {
        uint32_t connectedAtMs = 0;
        bool loggedIn = false;
    };
    // The logins let through from one ip in the last minute, oldest first, and whether its
    // going over has been reported since the window last let one through.
    struct LoginWindow {
        std::deque<uint32_t> timesMs;
        bool reported = false;
    };
    std::map<SystemAddress, Connection> connections;
    std::map<uint32_t, LoginWindow> logins;  // by ip
    uint32_t lastSweepMs = 0;
};

// Pure decisions; times are tick counts in milliseconds (wrapping).

// Whether one more connection from `ip` fits beside those already held.
bool connectionFits(const FloodState& state, uint32_t ip, int connectionsPerAddress);
// The connections, in address order, that have not logged in `loginTimeoutS` seconds or more
// after they connected.
std::vector<SystemAddress> loginsOverdue(const FloodState& state, int loginTimeoutS, uint32_t nowMs);

enum class LoginRate { admit, drop, dropAndReport };
// What happens to one more login from the window's ip at `nowMs`: the logins of the last
// 60 s count; the first one dropped in a window is reported, the rest silently.
LoginRate decideLogin(const FloodState::LoginWindow& window, int loginsPerMinute, uint32_t nowMs);
// The window after that login: times out of the window removed, an admitted login added,
// the report remembered until a login is admitted again.
void recordLogin(FloodState::LoginWindow& window, LoginRate rate, uint32_t nowMs);

// Hooks into the server's events; they read the limits from serverSettings and the time
// from platform::tickCount().

// A new connection; false when it was refused and closed.
bool floodConnectionOpened(const SystemAddress& address);
// A connection that ended (disconnected, lost, or closed by the transport).
void floodConnectionEnded(const SystemAddress& address);
// A LogIn record from `address`; false when it is dropped unanswered.
bool floodLoginAllowed(const SystemAddress& address);
// The connection received an admitting verdict.
void floodLoggedIn(const SystemAddress& address);
// Once per pass: closes the connections whose login time ran out.
void floodPass();
// As a fresh process starts.
void resetFloodGuard();
