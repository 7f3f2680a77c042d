// A test body run by a process of its own: this test program started again for the current test
// only, where the ChildProcess of that test runs body(port) once the parent told it the port,
// and ends the process with body's result. The parent starts it before it starts any peer.
#pragma once

#include <chrono>
#include <functional>

#include "tests/support/process.h"

namespace nettest {

class ChildProcess {
public:
    // The child ends after `limitSeconds` at the latest (wait() stops it then).
    explicit ChildProcess(const std::function<int(unsigned short)>& body, unsigned limitSeconds = 20);
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return started_; }
    void tellPort(unsigned short port);
    // Ends it at once, without a word to its peers.
    void kill() { process_.stop(std::chrono::milliseconds(0)); }
    // Exit status of the child, or -1 when it did not exit by itself within its limit.
    int wait();

private:
    support::Process process_;
    std::chrono::steady_clock::time_point deadline_;
    bool started_ = false;
};

}  // namespace nettest
