// A real portwarden for benchmarks: in a folder of its own under a temporary root with the given
// settings, console input from /dev/null, stopped when the value goes away; and figures of a
// process from /proc.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/server_copy.h"

namespace bench {

// A "Key: value kB" line of /proc/<pid>/status (or another file of that folder).
inline long statusKb(pid_t pid, const char* key, const std::string& file = "status") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

struct ServerProcess {
    support::ServerCopy copy;
    unsigned short port = 0;
    pid_t pid = -1;

    // `settings`: the lines inside ServerConfig after the port. Ready once it takes players.
    ServerProcess(const std::string& root, const std::string& executable, const std::string& settings)
        : copy(root, "srv" + std::to_string(++started()), executable, settings) {
        if (copy.start(false)) {
            port = copy.port;
            pid = copy.process.pid();
        } else {
            std::fprintf(stderr, "%s did not start:\n%s", executable.c_str(), copy.process.printed().c_str());
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

private:
    static int& started() {
        static int count = 0;
        return count;
    }
};

}  // namespace bench
