/*
 * Limits the console and event-log lines each remote host can cause. lineAllowed finds or creates
 * the budget for the pair of host address and line kind, and spends from it through takeLine.
 * lineBudgetPass runs at most every 250 ms. It ends the intervals that are over, prints a summary
 * for each that suppressed lines, and erases each that went idle. takeLine and closeInterval touch
 * only the budget passed in. The map, lastCheckMs and the clock are used only by the other
 * functions.
 */
#include "server/config/line_budget.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "server/config/event_log.h"

bool takeLine(LineBudget& budget, uint32_t nowMs) {
    // The interval starts with the first line. An erased entry comes back with written 0 and so
    // gets a fresh start.
    if (budget.written == 0)
        budget.windowStartMs = nowMs;
    if (budget.written < linesPerHost) {
        ++budget.written;
        return true;
    }
    ++budget.suppressed;
    return false;
}

BudgetEnd closeInterval(LineBudget& budget, uint32_t nowMs, int& suppressed) {
    // The unsigned difference survives a wrap: a start of 0xFFFFFF00 and now of 0x100 give 512 ms.
    if (uint32_t(nowMs - budget.windowStartMs) < lineIntervalMs)
        return BudgetEnd::open;
    // This covers a host that wrote its lines without exceeding the allowance, and an interval
    // after a summary that saw no new lines; the caller erases the entry either way.
    if (budget.suppressed == 0)
        return BudgetEnd::forget;
    suppressed = budget.suppressed;
    budget.suppressed = 0;
    // written stays at the limit, so a host that keeps sending stays counted until one whole
    // interval passes quietly.
    budget.windowStartMs = nowMs;
    return BudgetEnd::summary;
}

namespace {

struct Key {
    uint32_t ip;
    LineKind kind;
    // Orders by address, then by kind, so each kind has its own budget per host.
    bool operator<(const Key& o) const { return ip < o.ip || (ip == o.ip && kind < o.kind); }
};

std::map<Key, LineBudget> budgets;
uint32_t lastCheckMs = 0;

// Console words of each kind; the event log's `kind` field uses the first word.
const char* kindWords(LineKind kind) {
    switch (kind) {
    case LineKind::malformed: return "malformed record";
    case LineKind::unhandled: return "unhandled message";
    case LineKind::notAdmitted: return "not-admitted record";
    case LineKind::shipRefused: return "refused ship";
    case LineKind::badShip: return "unknown ship";
    case LineKind::masterRecord: return "master-server record";
    case LineKind::ping: return "ping";
    case LineKind::serverLinks: return "server-link request";
    }
    return "line";
}

const char* kindField(LineKind kind) {
    switch (kind) {
    case LineKind::malformed: return "malformed";
    case LineKind::unhandled: return "unhandled";
    case LineKind::notAdmitted: return "not_admitted";
    case LineKind::shipRefused: return "ship_refused";
    case LineKind::badShip: return "unknown_ship";
    case LineKind::masterRecord: return "master_record";
    case LineKind::ping: return "ping";
    case LineKind::serverLinks: return "server_links";
    }
    return "line";
}

}  // namespace

bool lineAllowed(LineKind kind, const SystemAddress& address) {
    // operator[] creates a zeroed budget on first use. The key holds only binaryAddress, so the
    // port plays no part.
    return takeLine(budgets[Key{address.binaryAddress, kind}], platform::tickCount());
}

void lineBudgetPass() {
    if (budgets.empty())
        return;
    const uint32_t now = platform::tickCount();
    // Intervals are a minute long: a look a few times a second is on time.
    if (uint32_t(now - lastCheckMs) < 250)
        return;
    lastCheckMs = now;
    for (auto it = budgets.begin(); it != budgets.end();) {
        int suppressed = 0;
        switch (closeInterval(it->second, now, suppressed)) {
        case BudgetEnd::open: ++it; break;
        // erase returns the following entry, so the loop carries on from there.
        case BudgetEnd::forget: it = budgets.erase(it); break;
        case BudgetEnd::summary: {
            // The text comes from the key's address with port 0 and is used for both the console
            // line and the event line.
            const char* host = SystemAddress(it->first.ip, 0).ToString(false);
            const int seconds = static_cast<int>(lineIntervalMs / 1000);
            platform::consolePrint("%s: %i more %s lines in %i s were not written\n", host, suppressed,
                                   kindWords(it->first.kind), seconds);
            logEvent("suppressed", "kind=%s address=%s count=%d seconds=%d", kindField(it->first.kind), host,
                     suppressed, seconds);
            ++it;
            break;
        }
        }
    }
}

void resetLineBudgets() {
    // Also clears lastCheckMs, so the next pass's 250 ms wait is timed from zero.
    budgets.clear();
    lastCheckMs = 0;
}
