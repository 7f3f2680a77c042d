#include "server/config/server_globals.h"

bool serverRunning = true;
std::string dataDirectory;
std::string instanceName;
std::string programFileName;
bool mirrorMode = false;

void resetServerGlobals() {
    serverRunning = true;
    dataDirectory.clear();
    instanceName.clear();
    programFileName.clear();
    mirrorMode = false;
}
