/*
 * Binds the server's globals and loaded settings to the pool steps. Each call builds a fresh
 * identity, so the group file, group name or port of a reload is used at the next step. lastWakeMs
 * throttles the wake-ups that connections ask for.
 */
#include "server/pool/instance_pool.h"

#include <optional>

#include "platform/clock.h"

#include "server/config/server_globals.h"
#include "server/config/server_settings.h"
#include "server/pool/pool_steps.h"
#include "server/pool/port_lock.h"
#include "server/pool/wake.h"

namespace {

std::optional<uint32_t> lastWakeMs;  // when the wake group last started

pool::PoolIdentity currentIdentity() {
    pool::PoolIdentity me;
    me.dataDirectory = dataDirectory;
    me.instanceName = instanceName;
    me.programFileName = programFileName;
    me.groupFile = serverSettings.groupFile;
    me.groupName = serverSettings.groupName;
    me.port = serverSettings.port;
    return me;
}

}  // namespace

void instancePoolStep(bool& running) {
    if (!pool::runStartupStep(currentIdentity())) {
        // A refused start-up step stops this copy and notes "pool" as the stop reason.
        running = false;
        noteStopReason("pool");
    }
}

void instancePoolGameBegin() { pool::runGameBeginStep(currentIdentity()); }

// Loaded by its bare name: the working directory is the program's folder.
void wakeServers() {
    // Stamped before starting, and by the console's wakeup as well, so a request that comes soon
    // after either one is throttled.
    lastWakeMs = platform::tickCount();
    pool::startWakeGroup("serverconfig.txt");
}

void wakeServersOnRequest() {
    if (pool::wakeDue(lastWakeMs, platform::tickCount()))
        wakeServers();
}

void instancePoolShutdown() { pool::releasePortLock(); }

void resetInstancePool() {
    pool::resetPoolState();
    lastWakeMs.reset();
}
