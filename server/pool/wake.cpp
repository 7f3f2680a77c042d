#include "server/pool/wake.h"

#include <vector>

#include "platform/launch.h"
#include "server/config/settings.h"

namespace pool {

// Starts the operator's wake programs and limits how often requests may start them; the check
// works on wrapping millisecond ticks.
void startWakeGroup(const std::string& configFile) {
    Settings store;
    store.load(configFile);
    std::vector<std::string> keys;
    store.listKeys("wake", keys);
    for (const std::string& key : keys) {
        std::string value = "-";
        store.getString("wake", key, value);
        if (value != "-" && !value.empty())
            platform::openWithDefaultAction(value);
    }
}

bool wakeDue(std::optional<uint32_t> lastStartMs, uint32_t nowMs) {
    // Unsigned subtraction survives the wrap: last 4294967000 and now 704 give 1000, so the group
    // is not yet due.
    return !lastStartMs || uint32_t(nowMs - *lastStartMs) >= wakeIntervalMs;
}

}  // namespace pool
