// The status file for supervisors: a small JSON document describing the running server, put
// in place whole (written beside it, then renamed over it) whenever the phase, the players or
// the battle change, and at least every five seconds. Off while status_file is not set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

struct StatusPlayer {
    std::string name;  // as the client sent it, any bytes
    int team = 0;
    int reservedSlots = 0;
    bool operator==(const StatusPlayer&) const = default;
};

// What the document says, taken from the session's tables at every pass.
struct StatusSnapshot {
    bool running = true;
    long pid = 0;
    int port = 0;
    int gameType = 0;
    int phase = 0;
    std::vector<StatusPlayer> players;
    int freeSlots = 0;
    std::optional<std::string> battleStarted;  // UTC, ISO 8601 with milliseconds
    bool operator==(const StatusSnapshot&) const = default;
};

// The document for `snapshot`, written at `written`. Names keep their printable bytes; control
// bytes become \xNN as on the console, and the 8-bit letters (0xA0 to 0xFF) are read as
// Latin-1, so the document is valid UTF-8 JSON whatever bytes a name holds.
std::string statusDocument(const StatusSnapshot& snapshot, const platform::CalendarTime& written);

// What was last written (or tried): its snapshot and tick count.
struct StatusWriteMark {
    std::optional<StatusSnapshot> snapshot;
    uint32_t tick = 0;
};
inline constexpr uint32_t statusRefreshMs = 5000;
// True when `now` differs from the last write, or statusRefreshMs have passed since it.
bool statusWriteDue(const StatusWriteMark& last, const StatusSnapshot& now, uint32_t nowTick);

// Writes `document` to `path` + ".tmp", flushes and closes it, then renames it over `path`.
// False with the reason when any step failed (the temporary file is removed then).
bool replaceWithDocument(const std::string& path, const std::string& document, std::string& reason);

// One pass: the snapshot taken, and the file written when due. Nothing while status_file is
// not set. A failing write prints one console line when it starts failing and one when it
// succeeds again.
void statusFilePass();
// At shutdown: a last document with "running": false and no players.
void statusFileShutdown();
// As a fresh process starts.
void resetStatusFile();
