/*
 * Holds the server's process-wide state with its start-up values. noteStopReason keeps only the
 * first reason given. resetServerGlobals restores every value, the noted reason included, so that
 * a later start in the same process begins as a fresh one.
 */
#include "server/config/server_globals.h"

namespace {

constexpr bool runningAtStart = true;
constexpr bool mirrorAtStart = false;

}  // namespace

bool serverRunning = runningAtStart;
std::string dataDirectory;
std::string instanceName;
std::string programFileName;
bool mirrorMode = mirrorAtStart;

namespace {

const char* notedReason = nullptr;

}  // namespace

void noteStopReason(const char* word) {
    // A later reason never replaces an earlier one, so the stop line names the first event that
    // cleared the flag.
    if (!notedReason)
        notedReason = word;
}

const char* stopReason() { return notedReason ? notedReason : "stopped"; }

void resetServerGlobals() {
    serverRunning = runningAtStart;
    dataDirectory.clear();
    instanceName.clear();
    programFileName.clear();
    mirrorMode = mirrorAtStart;
    notedReason = nullptr;
}
