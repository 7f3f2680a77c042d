// What the transport hands the application, and the bounds on what may wait for it.
#pragma once

#include <cstdint>

#include "net/system_address.h"

struct Packet {
    uint16_t systemIndex;         // slot of the sender, 0xFFFF when not connected
    SystemAddress systemAddress;  // sender
    unsigned int length;          // bytes in data
    unsigned int bitSize;         // length * 8
    unsigned char* data;
};

// One message of a send to several systems, each with bytes of its own.
struct OutgoingMessage {
    const char* data;
    int length;
    SystemAddress to;
};

namespace pwnet {
// What may wait for the application: taken in and acknowledged, not yet taken with Receive.
// From one remote address, its data and forgery notices, by number and by payload bytes: past
// either bound the transport closes the connection, drops its data still waiting and hands up
// ID_INTAKE_OVERFLOW. A player at 10 Hz sends some 30 messages a second, and a whole fleet at
// once (127 ships with their positions) about 400 messages, 40 KB: the bounds are ten times the
// burst, and over two minutes of play that the application does not take in. The whole peer
// holds at most maxConnections times these.
inline constexpr unsigned kMaxWaitingMessages = 4096;
inline constexpr unsigned kMaxWaitingBytes = 512 * 1024;
// A connection this peer opened, a game's link to the server it chose, may hold this many times
// as much: the server relays every player's records to it, and a game that stalls for some
// seconds in a full battle must not lose its link for that.
inline constexpr unsigned kOutgoingWaitingFactor = 8;
// Pings and pongs from outside connections that may wait; those beyond are dropped and counted
// (RakNetStatistics::unconnectedNotesDropped). A LAN scan by fifty clients is some 150.
inline constexpr unsigned kMaxWaitingUnconnected = 256;
}  // namespace pwnet
