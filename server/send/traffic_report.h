// Received command records by identifier, and the traffic report printed when a session with
// players is reset.
#pragma once

#include <map>

// Counts one received command record (identifiers 91 and up).
void countReceived(int identifier);
// Received command records by identifier since start-up or the last report.
const std::map<int, int>& packetCounts();
// The transport's statistics of the first connection and the counts, which it then empties.
void print_statistics_report();
// As a fresh process starts: no counts.
void resetTrafficCounts();
