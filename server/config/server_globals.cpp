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

void resetServerGlobals() {
    serverRunning = runningAtStart;
    dataDirectory.clear();
    instanceName.clear();
    programFileName.clear();
    mirrorMode = mirrorAtStart;
}
