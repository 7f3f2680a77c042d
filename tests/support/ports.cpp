#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace support {
namespace {

// Below Linux's default ephemeral range (32768 and up) and above the registered services that a
// test machine is likely to run.
constexpr unsigned firstPort = 20000;
constexpr unsigned portCount = 12000;

bool udpPortFree(unsigned short port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

}  // namespace

unsigned short candidatePort() {
    // A step coprime to the range, started at a place that depends on the process: two test
    // processes rarely meet, and one process never offers a port twice in a row.
    static std::atomic<unsigned> next{static_cast<unsigned>(getpid()) * 7919u};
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
