/*
 * Writes a statistics record as labelled text lines into the caller's buffer, in up to three
 * sections chosen by verbosity, each appended where the previous snprintf ended.
 */
#include "net/statistics.h"

#include <cinttypes>
#include <cstdio>

void StatisticsToString(RakNetStatistics* s, char* buffer, int verbosityLevel) {
    if (!buffer)
        return;
    // Set before the null-record check, so a null record still leaves an empty string.
    buffer[0] = 0;
    if (!s)
        return;
    // Every line is bounded, so the whole text stays far below the 2048 bytes the caller provides.
    int n = std::snprintf(buffer, 2048,
                          "Messages sent: %" PRIu64 "\n"
                          "Messages received: %" PRIu64 "\n"
                          "Bytes sent: %" PRIu64 "\n"
                          "Bytes received: %" PRIu64 "\n",
                          s->messagesSent, s->messagesReceived, s->bytesSent, s->bytesReceived);
    // n is the length snprintf reports. A negative n (failure) or one reaching 2048 (truncation)
    // skips later sections, so buffer + n never passes the end. The loss fraction 0.0315 prints as
    // 3.15%.
    if (verbosityLevel >= 1 && n > 0 && n < 2048)
        n += std::snprintf(buffer + n, 2048 - n,
                           "Datagrams sent: %" PRIu64 "\n"
                           "Datagrams received: %" PRIu64 "\n"
                           "Messages resent: %" PRIu64 "\n"
                           "Packets lost: %" PRIu64 "\n"
                           "Packet loss: %.2f%%\n"
                           "Messages posing as transport events, dropped: %" PRIu64 "\n"
                           "Unconnected pings and pongs dropped: %" PRIu64 "\n",
                           s->datagramsSent, s->datagramsReceived, s->messagesResent, s->packetsLost,
                           s->packetLoss * 100.0, s->messagesPosingAsEvents, s->unconnectedNotesDropped);
    // n now includes the second section, so the same check guards the third.
    if (verbosityLevel >= 2 && n > 0 && n < 2048)
        std::snprintf(buffer + n, 2048 - n,
                      "Round trip time: %u ms\n"
                      "Round trip time variance: %u ms\n"
                      "Connection start time: %u\n",
                      s->roundTripTime, s->roundTripTimeVariance, s->connectionStartTime);
}
