/*
 * The pure decisions take a FloodState as an argument. The hooks below keep one FloodState for the
 * whole file and feed those decisions from the dispatch's connection events, the login handler and
 * the once-per-pass call. Connections are keyed by full address in an ordered map and scanned from
 * (ip, port 0) onward. Login windows are keyed by ip alone. All times are wrapping millisecond
 * ticks, compared by unsigned subtraction so that a wrap does not break them.
 */
#include "server/core/flood_guard.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/console.h"
#include "server/config/event_log.h"
#include "server/config/server_settings.h"
#include "server/send/peer.h"
#include "server/send/send.h"
#include "server/session/session_seam.h"

using platform::consolePrint;

FloodLimits floodLimits(const ServerSettings& settings) {
    // A negative setting counts as 0, which turns that limit off.
    return FloodLimits{std::max(settings.loginTimeoutS, 0), std::max(settings.maxConnectionsPerAddress, 0),
                       std::max(settings.maxLoginsPerMinute, 0)};
}

bool connectionFits(const FloodState& state, uint32_t ip, int connectionsPerAddress) {
    if (connectionsPerAddress <= 0)
        return true;
    // The count starts at the first key with this ip and port 0 and stops at the first key with
    // another ip. With a limit of 2 and two connections held from the ip, the result is false.
    const auto from = state.connections.lower_bound(SystemAddress(ip, 0));
    int held = 0;
    for (auto it = from; it != state.connections.end() && it->first.binaryAddress == ip; ++it)
        ++held;
    return held < connectionsPerAddress;
}

std::vector<SystemAddress> loginsOverdue(const FloodState& state, int loginTimeoutS, uint32_t nowMs) {
    std::vector<SystemAddress> overdue;
    if (loginTimeoutS <= 0)
        return overdue;
    // The limit is computed in 64 bits so a large timeout does not overflow. A timeout of 30 gives
    // 30000 ms. The tick difference wraps correctly: connectedAt 4294967000 and now 100 give 396
    // ms.
    const uint64_t limitMs = uint64_t(loginTimeoutS) * 1000;
    for (const auto& [address, connection] : state.connections)
        if (!connection.loggedIn && uint32_t(nowMs - connection.connectedAtMs) >= limitMs)
            overdue.push_back(address);
    return overdue;
}

namespace {

// Example: a login at 1000 and now at 61000 gives a difference of 60000, which is not below 60000,
// so that login has left the window.
bool inWindow(uint32_t timeMs, uint32_t nowMs) { return uint32_t(nowMs - timeMs) < loginWindowMs; }

}  // namespace

LoginRate decideLogin(const FloodState::LoginWindow& window, int loginsPerMinute, uint32_t nowMs) {
    if (loginsPerMinute <= 0)
        return LoginRate::admit;
    // Example: with a limit of 3 and three logins in the last minute, recent is 3, which is not
    // below 3. The first drop after that is reported and the rest are not.
    const auto recent = std::count_if(window.timesMs.begin(), window.timesMs.end(),
                                      [nowMs](uint32_t t) { return inWindow(t, nowMs); });
    if (recent < loginsPerMinute)
        return LoginRate::admit;
    return window.reported ? LoginRate::drop : LoginRate::dropAndReport;
}

void recordLogin(FloodState::LoginWindow& window, LoginRate rate, uint32_t nowMs) {
    // Out-of-window times are pruned on every call, even for a dropped login. The reported flag
    // clears only when a login is admitted.
    while (!window.timesMs.empty() && !inWindow(window.timesMs.front(), nowMs))
        window.timesMs.pop_front();
    switch (rate) {
    case LoginRate::admit:
        window.timesMs.push_back(nowMs);
        window.reported = false;
        break;
    case LoginRate::dropAndReport: window.reported = true; break;
    case LoginRate::drop: break;
    }
}

namespace {

FloodState state;

// Forgets the connections from `ip` that the peer no longer holds (closed without an event
// reaching the dispatch).
void forgetVanished(uint32_t ip) {
    auto it = state.connections.lower_bound(SystemAddress(ip, 0));
    while (it != state.connections.end() && it->first.binaryAddress == ip)
        it = rakPeer->IsConnected(it->first, true) ? std::next(it) : state.connections.erase(it);
}

// Windows whose logins have all left the last minute, dropped once a minute.
void sweepLoginWindows(uint32_t nowMs) {
    // The sweep runs at most once a minute. Removing a window also forgets its reported flag.
    if (uint32_t(nowMs - state.lastSweepMs) < loginWindowMs)
        return;
    state.lastSweepMs = nowMs;
    std::erase_if(state.logins, [nowMs](const auto& entry) {
        const auto& times = entry.second.timesMs;
        return times.empty() || !inWindow(times.back(), nowMs);
    });
}

}  // namespace

bool floodConnectionOpened(const SystemAddress& address) {
    const int limit = floodLimits(serverSettings).connectionsPerAddress;
    // A reused address is erased first, so its old entry does not count against itself.
    state.connections.erase(address);
    if (!connectionFits(state, address.binaryAddress, limit)) {
        // The peer is asked about stale entries only when the limit is reached, and the check then
        // runs again.
        forgetVanished(address.binaryAddress);
        if (!connectionFits(state, address.binaryAddress, limit)) {
            rakPeer->CloseConnection(address, true);
            consolePrint("Refused %s: %i connections from its address already\n", addressText(address), limit);
            logEvent("refuse", "reason=connections address=%s limit=%d", addressText(address), limit);
            return false;
        }
    }
    state.connections[address] = FloodState::Connection{platform::tickCount(), false};
    return true;
}

void floodConnectionEnded(const SystemAddress& address) { state.connections.erase(address); }

bool floodLoginAllowed(const SystemAddress& address) {
    const int limit = floodLimits(serverSettings).loginsPerMinute;
    // With the limit off, no window is created and no sweep runs.
    if (limit == 0)
        return true;
    const uint32_t now = platform::tickCount();
    sweepLoginWindows(now);
    FloodState::LoginWindow& window = state.logins[address.binaryAddress];
    const LoginRate rate = decideLogin(window, limit, now);
    recordLogin(window, rate, now);
    if (rate == LoginRate::dropAndReport) {
        consolePrint("Dropping logins from %s: more than %i a minute\n", addressText(address), limit);
        logEvent("refuse", "reason=logins address=%s limit=%d", addressText(address), limit);
    }
    return rate == LoginRate::admit;
}

void floodLoggedIn(const SystemAddress& address) {
    auto it = state.connections.find(address);
    if (it != state.connections.end())
        it->second.loggedIn = true;
}

void floodPass() {
    const int timeoutS = floodLimits(serverSettings).loginTimeoutS;
    if (timeoutS == 0 || state.connections.empty())
        return;
    for (const SystemAddress& address : loginsOverdue(state, timeoutS, platform::tickCount())) {
        // The entry goes whether or not the peer still holds the connection. An address that is no
        // longer connected simply leaves the map.
        state.connections.erase(address);
        if (!rakPeer->IsConnected(address, true))
            continue;
        rakPeer->CloseConnection(address, true);
        consolePrint("Closed %s: no login within %i seconds\n", addressText(address), timeoutS);
        logEvent("refuse", "reason=timeout address=%s seconds=%d", addressText(address), timeoutS);
        // The transport reports no event for a connection closed here: what it held goes now.
        if (const SessionStanding held = sessionStanding(address); held.player || held.reservedSlots != 0)
            sessionDeparture(address);
    }
}

void resetFloodGuard() { state = FloodState{}; }
