/*
 * Runs a test body in a separate copy of this test program. The constructor does one of two
 * things. In the child, marked by a non-empty environment variable, it reads a port from standard
 * input, runs the body and exits with the body's result, or with 100 when the port is missing or
 * out of range. In the parent, it starts its own program filtered to the current test, with the
 * variable set. tellPort writes the port to the child's input, and wait waits until the deadline
 * and then stops the child.
 */
#include "tests/net/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/support/this_process.h"

namespace nettest {
namespace {

// Set in the child's environment only: there the ChildProcess runs the body.
constexpr const char* childVariable = "PW_NET_TEST_CHILD";

std::string currentTest() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
}

}  // namespace

ChildProcess::ChildProcess(const std::function<int(unsigned short)>& body, unsigned limitSeconds)
    : deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds)) {
    const char* child = std::getenv(childVariable);
    if (child != nullptr && *child != '\0') {
        unsigned port = 0;
        const int result = std::cin >> port && port > 0 && port < 65536 ? body(static_cast<unsigned short>(port)) : 100;
        // std::_Exit skips atexit handlers and stream flushing, so the child's output is flushed
        // here or it would be lost.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    support::setEnvironment(childVariable, "1");
    started_ = process_.start({{support::ownProgram(), "--gtest_filter=" + currentTest()}, "", "", true}) &&
               process_.running();
    // The child got the variable when it started. It is set to empty here rather than removed, and
    // the check above treats an empty value as the parent.
    support::setEnvironment(childVariable, "");
}

void ChildProcess::tellPort(unsigned short port) {
    if (!process_.type(std::to_string(port)))
        kill();
}

int ChildProcess::wait() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    const std::optional<int> status = process_.waitExit(std::max(left, std::chrono::milliseconds(0)));
    kill();
    return status.value_or(-1);
}

}  // namespace nettest
