/*
 * Counts received command records per identifier in a file-level map. print_statistics_report
 * prints the map in ascending identifier order and then empties it.
 */
#include "server/send/traffic_report.h"

#include "platform/console.h"
#include "server/send/peer.h"

namespace {

std::map<int, int> counts;

}  // namespace

void countReceived(int identifier) { ++counts[identifier]; }
const std::map<int, int>& packetCounts() { return counts; }
void resetTrafficCounts() { counts.clear(); }

void print_statistics_report() {
    // Statistics of the connection at index 0 only.
    const SystemAddress first = rakPeer->GetSystemAddressFromIndex(0);
    char text[2048];
    StatisticsToString(rakPeer->GetStatistics(first), text, 2);
    platform::consolePrint("%s", text);
    for (const auto& [identifier, count] : counts)
        platform::consolePrint("Packettype %i, count %i\n", identifier, count);
    counts.clear();
}
