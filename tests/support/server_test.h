// The server harness in GoogleTest: its failures reported as the test's, and the fixture of the
// server tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/server_harness.h"

namespace support {

class ServerTest : public ::testing::Test, public ServerHarness {
protected:
    // Starts the server; asserts that it runs.
    void startServer(const std::string& settings = "", const std::string& extra = "") {
        ASSERT_TRUE(start(settings, extra)) << "the server did not start";
    }
};

}  // namespace support
