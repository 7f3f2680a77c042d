// Process-wide values of the server: running flag and why it was cleared, the program's paths,
// the mirror switch.
#pragma once

#include <string>

extern bool serverRunning;         // the main loop runs while set; any module may clear it
extern std::string dataDirectory;  // program folder, no trailing separator
extern std::string instanceName;   // last component of dataDirectory
extern std::string programFileName;
extern bool mirrorMode;            // set and cleared by the console only

// Why the server stops, one word for the event log's stop line: the first reason noted since
// start-up is kept. Whoever clears serverRunning notes one.
void noteStopReason(const char* word);
// The word noted; "stopped" when none was.
const char* stopReason();

// Values as a fresh process has them, so that one test process can start the server again.
void resetServerGlobals();
