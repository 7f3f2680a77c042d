/*
 * Parses command-line endpoints and numbers for the tools and converts endpoints to and from
 * KSTMP::FakeAddress values. parseEndpoint relies on parseNumber for the port and on lookupIpv4
 * for the host, and fakeAddressOf expects an Endpoint that parseEndpoint filled. The other helpers
 * label phases, drain a manager's messages and measure time on the steady clock.
 */
#include "tools/cli_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/name_lookup.h"

bool parseEndpoint(const std::string& text, Endpoint& out, std::string& error) {
    // The last colon splits the host from the port, so "localhost:7777" gives host localhost and
    // port 7777. A colon at the start or end means an empty host or an empty port.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        error = "'" + text + "' is not host:port";
        return false;
    }
    long port = 0;
    if (!parseNumber(text.substr(colon + 1), 1, 65535, port)) {
        error = "'" + text + "': port must be a number from 1 to 65535";
        return false;
    }
    const std::string host = text.substr(0, colon);
    std::string dotted;
    if (!lookupIpv4(host, dotted)) {
        error = "cannot resolve host '" + host + "'";
        return false;
    }
    out.ip = dotted;
    out.port = int(port);
    out.text = text;
    return true;
}

KSTMP::FakeAddress fakeAddressOf(const Endpoint& e) {
    SystemAddress a;
    a.SetBinaryAddress(e.ip.c_str());
    // parseEndpoint already limited the port to 1..65535, so narrowing it to uint16_t keeps its
    // value.
    return KSTMP::FakeAddress(a.binaryAddress, uint16_t(e.port));
}

std::string addressText(const KSTMP::FakeAddress& a) {
    // The address is kept in network byte order: its bytes in memory are a, b, c, d.
    const auto* b = reinterpret_cast<const unsigned char*>(&a.ip);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], unsigned(a.port));
    return text;
}

std::string phaseLabel(uint32_t phase) {
    std::string label = protocol::phaseName(phase);
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
}

bool drainMessages(RAROREzovedodidAdizora& manager, bool verbose, const std::string& who) {
    char line[511];
    bool failed = false;
    // Every waiting message is read, even when none are printed. The result is true when any
    // message contained "Connection attempt failed"; empty lines are never printed.
    while (manager.getMessage(line)) {
        if (std::strstr(line, "Connection attempt failed")) failed = true;
        if (verbose && line[0] != 0) std::fprintf(stderr, "%s%s\n", who.c_str(), line);
    }
    return failed;
}

bool parseNumber(const std::string& text, long low, long high, long& out) {
    // At most 9 characters are accepted, so the value fits in a long, and std::stol, given only an
    // optional leading minus and digits, cannot throw. "-" alone is refused, and "70000" checked
    // against 1..65535 fails the range check.
    if (text.empty() || text.size() > 9) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    const long value = std::stol(text);
    if (value < low || value > high) return false;
    out = value;
    return true;
}

uint64_t nowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Only differences of steady-clock readings mean anything: a start of 1000 ms and a now of 3500 ms
// give 2.5 seconds.
double secondsSince(uint64_t startMs) { return double(nowMs() - startMs) / 1000.0; }
