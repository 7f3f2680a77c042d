// Bounds on the console and event-log lines that a remote host can cause. Per host address and
// kind of line, the first few lines are written as they come; after them the lines are only
// counted, and one summary line per interval gives the count. A host that stayed quiet for a
// whole interval starts with a fresh allowance. Keyed by address without the port, so that
// reconnecting from a new port does not start over.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "net/system_address.h"

enum class LineKind : uint8_t {
    malformed,     // records too short for their layout
    unhandled,     // records, codes and transport messages the server does not take
    notAdmitted,   // records from a connection without an admitting verdict, or from no player
    shipRefused,   // ship registrations and updates refused
    badShip,       // battle records naming a ship that is not registered
    masterRecord,  // master-server records the server does not take
    ping,          // unconnected pings (anyone on the network)
    serverLinks,   // server-link requests
};

inline constexpr int linesPerHost = 10;
inline constexpr uint32_t lineIntervalMs = 60000;

struct LineBudget {
    uint32_t windowStartMs = 0;  // when the allowance was spent, or the last summary was written
    int written = 0;
    int suppressed = 0;
};

// Pure decisions; times are tick counts in milliseconds (wrapping).

// Whether one more line may be written: true while the allowance lasts; otherwise the line is
// counted as suppressed.
bool takeLine(LineBudget& budget, uint32_t nowMs);
enum class BudgetEnd { open, summary, forget };
// At `nowMs`: `summary` when an interval full of suppressed lines ended (the count is then
// reset and a new interval begins), `forget` when a whole interval passed without one.
BudgetEnd closeInterval(LineBudget& budget, uint32_t nowMs, int& suppressed);

// Whether the server may write a line of `kind` caused by `address` (time from the platform
// clock). False: the line is counted for the summary instead.
bool lineAllowed(LineKind kind, const SystemAddress& address);
// Writes the summary lines whose interval ended, on the console and in the event log; cheap
// when nothing is counted. Called once per pass.
void lineBudgetPass();
// As a fresh process starts.
void resetLineBudgets();
