#include "tests/support/ports.h"

#include <atomic>

#include "tests/support/this_process.h"
#include "tests/support/udp_socket.h"

namespace support {
namespace {

// Below Linux's default ephemeral range (32768 and up; Windows's starts at 49152) and above the registered services that a
// test machine is likely to run.
constexpr unsigned firstPort = 20000;
constexpr unsigned portCount = 12000;

bool udpPortFree(unsigned short port) {
    const udp::Socket socket = udp::open(udp::anyAddress(), port);
    udp::close(socket);
    return socket != udp::none;
}

}  // namespace

unsigned short candidatePort() {
    // A step coprime to the range, started at a place that depends on the process: two test
    // processes rarely meet, and one process never offers a port twice in a row.
    static std::atomic<unsigned> next{static_cast<unsigned>(processId()) * 7919u};
    for (unsigned tries = 0; tries < portCount; ++tries) {
        const unsigned short port = static_cast<unsigned short>(firstPort + (next.fetch_add(997) % portCount));
        if (udpPortFree(port))
            return port;
    }
    return 0;
}

unsigned short withFreePort(const std::function<bool(unsigned short)>& start, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        const unsigned short port = candidatePort();
        if (port != 0 && start(port))
            return port;
    }
    return 0;
}

}  // namespace support
