// A real portwarden for benchmarks: in a temporary folder of its own with the given
// serverconfig.txt, console to /dev/null, killed when the value goes away; and figures of a
// process from /proc.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/process_fixture.h"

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
    unsigned short port = e2e::freePort();
    std::string folder;
    pid_t pid = -1;

    // `settings`: the lines inside ServerConfig after the port.
    ServerProcess(const std::string& root, const std::string& executable, const std::string& settings)
        : folder(root + "/srv" + std::to_string(port)) {
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(std::filesystem::absolute(executable), folder + "/portwarden");
        std::ofstream(folder + "/serverconfig.txt") << "ServerConfig\n{\n    port = " << port << "\n" << settings << "}\n";
        pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(folder.c_str()) != 0) _exit(126);
            execl((folder + "/portwarden").c_str(), "portwarden", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
};

}  // namespace bench
