// A real portwarden for benchmarks: in a folder of its own under a temporary root with the given
// settings, console input from /dev/null, stopped when the value goes away (killed when this
// program dies); figures of a process from /proc; and the stop request that signals raise, so
// that a benchmark unwinds (and stops its servers) when interrupted or when its output closes.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

// CPU clock ticks (user + system, sysconf(_SC_CLK_TCK) a second) of a process, or with `tid` of
// one of its threads; -1 when it cannot be read.
inline long cpuTicks(pid_t pid, pid_t tid = 0) {
    const std::string path = "/proc/" + std::to_string(pid) + (tid > 0 ? "/task/" + std::to_string(tid) : "") + "/stat";
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');  // the command name may hold spaces and parentheses
    if (close == std::string::npos || close + 2 > text.size()) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = -1, stime = -1;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// CPU seconds of a process (all its threads, in clock ticks), or with `tid` of one of its threads
// (nanoseconds from schedstat where the kernel keeps it); -1 when they cannot be read.
inline double cpuSeconds(pid_t pid, pid_t tid = 0) {
    if (tid > 0) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
        long long ns = -1;
        if (in >> ns && ns >= 0) return double(ns) / 1e9;
    }
    const long ticks = cpuTicks(pid, tid);
    return ticks < 0 ? -1 : double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// The threads of a process, by id; empty when they cannot be read.
inline std::vector<pid_t> threadsOf(pid_t pid) {
    std::vector<pid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        ids.push_back(static_cast<pid_t>(std::atol(entry.path().filename().c_str())));
    return ids;
}

// CPU seconds of a process as the sum of its live threads' run times (nanoseconds from
// schedstat). Clock ticks charge a whole tick to whatever runs when it comes, and a server
// that wakes every millisecond is often running just then; the run times are exact. A thread
// that ended is not counted: for a process whose threads live as long as it does. Ticks where
// schedstat cannot be read.
inline double threadsCpuSeconds(pid_t pid) {
    double total = 0;
    for (pid_t tid : threadsOf(pid)) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
        long long ns = -1;
        if (!(in >> ns) || ns < 0) return cpuSeconds(pid);
        total += double(ns) / 1e9;
    }
    return total;
}

// The signal that asked the benchmark to stop (SIGINT, SIGTERM, SIGHUP, or SIGPIPE when its
// output went away), 0 while none did. Loops check it and unwind; the values that own servers
// stop them on the way out.
inline std::atomic<int>& stopSignal() {
    static std::atomic<int> value{0};
    return value;
}
inline bool stopRequested() { return stopSignal().load(std::memory_order_relaxed) != 0; }

inline void requestStop(int signal) { stopSignal().store(signal, std::memory_order_relaxed); }

// Installs requestStop for those signals, without SA_RESTART so that a wait returns early.
inline void catchStopSignals() {
    static_assert(std::atomic<int>::is_always_lock_free);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction(s, &action, nullptr);
}

// After everything was stopped: ends this process by the signal that asked for the stop, so that
// the shell sees what ended it. Returns when there was none.
inline void endBySignalIfStopped() {
    const int s = stopSignal().load();
    if (s == 0) return;
    signal(s, SIG_DFL);
    raise(s);
}

struct ServerProcess {
    support::ServerCopy copy;
    unsigned short port = 0;
    pid_t pid = -1;

    // `settings`: the lines inside ServerConfig after the port. Ready once it takes players.
    // Killed should this program die without unwinding (SIGKILL, a crash).
    ServerProcess(const std::string& root, const std::string& executable, const std::string& settings)
        : copy(root, "srv" + std::to_string(++startedCount()), executable, settings) {
        copy.endWithStarter = true;
        if (copy.start(false)) {
            port = copy.port;
            pid = copy.process.pid();
        } else {
            std::fprintf(stderr, "%s did not start:\n%s", executable.c_str(), copy.process.printed().c_str());
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool ready() const { return pid > 0; }

private:
    static int& startedCount() {
        static int count = 0;
        return count;
    }
};

}  // namespace bench
