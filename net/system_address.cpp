/*
 * Turns a SystemAddress into dotted text, and sets its IPv4 part from dotted text.
 */
#include "net/system_address.h"

#include <cstdio>

#include "net/address_text.h"

const char* SystemAddress::ToString(bool writePort) const {
    static thread_local char text[32];
    if (*this == UNASSIGNED_SYSTEM_ADDRESS) {
        std::snprintf(text, sizeof text, "UNASSIGNED_SYSTEM_ADDRESS");
        return text;
    }
    // The bytes read in memory order form the quad without swapping; the longest text, 21
    // characters, fits the 32-byte buffer.
    const auto* b = reinterpret_cast<const unsigned char*>(&binaryAddress);
    if (writePort)
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], static_cast<unsigned>(port));
    else
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

void SystemAddress::SetBinaryAddress(const char* dotted) {
    // Only binaryAddress changes, even on failure; port is untouched.
    if (!pwnet::parseIpv4(dotted, binaryAddress))
        binaryAddress = UNASSIGNED_SYSTEM_ADDRESS.binaryAddress;
}
