// UDP ports for servers that tests start. A port is only a candidate until the server has bound
// it: another test process may take it first, so whoever binds it retries with a new candidate
// when the bind fails (withFreePort).
#pragma once

#include <functional>

namespace support {

// A UDP port that nothing on this machine held a moment ago. Candidates come from below the
// range the system hands out for port 0, so client sockets of parallel tests never take them,
// and each test process walks its own sequence through that range.
unsigned short candidatePort();

// Calls start(port) with fresh candidates until it returns true; returns the port it took, or
// 0 after `attempts` failures.
unsigned short withFreePort(const std::function<bool(unsigned short)>& start, int attempts = 8);

}  // namespace support
