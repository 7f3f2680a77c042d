// How many received records one pass of the main loop takes, and the line that tells the
// operator when records arrive faster than the passes take them.
#pragma once

#include <cstdint>

// A pass takes every record that waits, from the connections in turn, up to this many. A relay
// to 50 players costs the server about 20 us, so a full budget keeps a pass within a few
// milliseconds: the session tick and the console stay on time under any load, and the budget
// is still far above what the machine can relay.
inline constexpr int recordsPerPass = 128;
// At most one backlog line per interval.
inline constexpr uint32_t backlogIntervalMs = 10000;

struct BacklogWatch {
    int fullPasses = 0;            // passes that ended with records still waiting, since the last line
    unsigned largest = 0;          // the most left waiting after one of them
    bool lineWritten = false;      // a line was written, at lastLineMs
    uint32_t lastLineMs = 0;
};

// Pure decision: whether the backlog line is due at `nowMs` (a full pass was seen, and the last
// line, if any, is an interval old).
bool backlogLineDue(const BacklogWatch& watch, uint32_t nowMs);

// Takes up to recordsPerPass waiting records and dispatches each; notes a pass that left some
// waiting and writes the backlog line when it is due. How many were taken.
int takeRecords();
// As a fresh process starts.
void resetRecordIntake();
