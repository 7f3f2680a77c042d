/*
 * Decides, for one group of the group file, which sibling copies run and which free one to start
 * next. Each key other than keep_available_count names a folder beside this copy's, and that
 * folder's lock is probed. Running copies in state 1 are counted. Copies that do not run get state
 * 0 in the passed store, and the last such key without an error_ports entry that names a plain
 * folder becomes the launch candidate.
 */
#include "server/pool/sibling_scan.h"

#include <vector>

#include "platform/console.h"
#include "platform/instance_lock.h"
#include "platform/program_path.h"

namespace pool {

std::string siblingFolder(const std::string& dataDirectory, const std::string& key) {
    // Example: dataDirectory "/srv/a" with key "b" gives "/srv/b"; a directory without any
    // separator gives just the key.
    const size_t cut = dataDirectory.rfind(platform::pathSeparator);
    return (cut == std::string::npos ? std::string() : dataDirectory.substr(0, cut + 1)) + key;
}

std::string launchPath(const std::string& key, const std::string& programFileName) {
    const std::string separator(1, platform::pathSeparator);
    return ".." + separator + key + separator + programFileName;
}

bool isPlainFolderKey(const std::string& key) {
    return !key.empty() && key != "." && key != ".." &&
           key.find_first_of("/\\") == std::string::npos;
}

bool siblingRuns(const std::string& folder) {
    const std::string name = platform::lockNameFor(folder);
    std::string why;
    switch (platform::probeNamedLock(name, &why)) {
    case platform::LockProbe::Held: return true;
    case platform::LockProbe::Free: return false;
    case platform::LockProbe::CreationFailed: break;
    }
    // As when a lock cannot be created: the copy counts as running, so the pool does not keep
    // starting a copy that could never take its folder lock.
    platform::consolePrint("Mutex creation failed! %s: %s\n\n", name.c_str(), why.c_str());
    return true;
}

ScanResult scanSiblings(Settings& store, const PoolIdentity& me, ScanMoment moment) {
    ScanResult result;
    std::vector<std::string> keys;
    store.listKeys(me.groupName, keys);
    for (const std::string& key : keys) {
        if (key == "keep_available_count")
            continue;
        if (siblingRuns(siblingFolder(me.dataDirectory, key))) {
            // Stays -1 when the key holds no integer, so such a running copy is not counted as
            // available.
            int state = -1;
            store.getInt(me.groupName, key, state);
            if (state == 1)
                ++result.count;
            continue;
        }
        if (moment == ScanMoment::Startup)
            platform::consolePrint("marked %s to be closed on startup\n", key.c_str());
        else
            platform::consolePrint("marked %s to be closed on game begin\n", key.c_str());
        store.setInt(me.groupName, key, 0);
        // Later keys overwrite earlier ones, which makes the candidate the last qualifying key in
        // listKeys order.
        if (!store.hasKey("error_ports", key) && isPlainFolderKey(key))
            result.candidate = launchPath(key, me.programFileName);
    }
    return result;
}

}  // namespace pool
