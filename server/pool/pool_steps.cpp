#include "server/pool/pool_steps.h"

#include "platform/console.h"
#include "platform/launch.h"
#include "server/config/server_settings.h"
#include "server/pool/group_file_lock.h"
#include "server/pool/port_lock.h"

namespace pool {

namespace {

// Last keep_available_count read from the group file.
struct PoolState {
    int keepAvailableCount = 1;
};
PoolState state;

}  // namespace

int keepAvailableCount() { return state.keepAvailableCount; }
void resetPoolState() { state = PoolState{}; }

namespace {

// The group file the steps load and save; none without a group name: a group written without a
// name cannot be read back, and the reader drops every group written after it.
std::string groupFileOf(const PoolIdentity& me) { return me.groupName.empty() ? std::string() : me.groupFile; }

}  // namespace

bool runStartupStep(const PoolIdentity& me) {
    bool mayRun = true;
    ScanResult scan;
    {
        // Held across load, change and save, so no sibling's update in between is lost.
        const std::string groupFile = groupFileOf(me);
        GroupFileLock lock(groupFile);
        Settings store;
        store.load(groupFile);
        store.getInt(me.groupName, "keep_available_count", state.keepAvailableCount);
        store.setInt(me.groupName, me.instanceName, 1);
        store.removeKey("error_ports", me.instanceName);
        scan = scanSiblings(store, me, ScanMoment::Startup);
        // A port outside 1..65535 was reported by the configuration load; no lock is named
        // after it, and the error entry keeps the siblings from starting this copy again.
        const bool listening = isListeningPort(me.port);
        const platform::LockResult portLock =
            listening ? retakePortLock(me.port) : platform::LockResult::CreationFailed;
        if (portLock == platform::LockResult::Held) {
            store.setInt("working_ports", me.instanceName, me.port);
        } else {
            // Without a listening port no lock is taken; one that cannot be created was reported.
            if (portLock == platform::LockResult::AlreadyHeld)
                platform::consolePrint("\n\n! ERROR ! \nRequested port: %d is already in use.\nYoou need to "
                                       "modify key 'port = %d' from file serverconfig.txt\n\n",
                                       me.port, me.port);
            else
                releasePortLock();
            mayRun = false;
            store.setInt("error_ports", me.instanceName, me.port);
            store.removeKey("working_ports", me.instanceName);
        }
        store.save(groupFile);
    }
    if (scan.count > state.keepAvailableCount) {
        platform::consolePrint("Enough servers running.. closing down\n");
        mayRun = false;
    } else if (!scan.candidate.empty() && scan.count < state.keepAvailableCount) {
        platform::consolePrint("Starting server %s\n", scan.candidate.c_str());
        platform::startDetached(scan.candidate);
    }
    return mayRun;
}

void runGameBeginStep(const PoolIdentity& me) {
    platform::consolePrint("Marking me as ingame mode\n");
    ScanResult scan;
    {
        const std::string groupFile = groupFileOf(me);
        GroupFileLock lock(groupFile);
        Settings store;
        store.load(groupFile);
        store.getInt(me.groupName, "keep_available_count", state.keepAvailableCount);
        store.setInt(me.groupName, me.instanceName, 2);
        scan = scanSiblings(store, me, ScanMoment::GameBegin);
        store.save(groupFile);
    }
    if (scan.count < state.keepAvailableCount && !scan.candidate.empty()) {
        platform::consolePrint("starting a replacement server %s", scan.candidate.c_str());
        platform::startDetached(scan.candidate);
    }
}

}  // namespace pool
