// The server process: start-up, one pass of the main loop, shutdown.
#pragma once

#include <cstdint>
#include <string>

// Start-up from the program's path, with the system's stop and reopen requests taken from then
// on (platform/stop_request.h). Returns -1 when the server runs (call serverPass until it
// returns false, then serverShutdown), otherwise the exit status: 0 when another copy holds
// the folder, 1 when the server could not start (its stop line written, then the five-second
// pause).
int serverStartup(const char* argv0);
// The same start-up for the program file `fileName` in `folder` (written as the system writes
// paths). For the in-process test harness, which runs the server from folders of its own: on
// Windows the program's path is always the running module's, whatever argv0 says.
int serverStartupIn(const std::string& folder, const std::string& fileName);
// One pass of the main loop; false when the loop ends. A stop asked by the system ends it as
// the console's "quit" does; a reopen request reopens the event log.
bool serverPass();
// Disconnects, destroys the peer, releases the folder lock, writes the event log's stop line and
// closes the log. Returns the exit status 0.
int serverShutdown();

// Milliseconds left before an empty non-clan server stops.
int32_t idleStopTimeLeft();
