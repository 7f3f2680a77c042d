// The harness's start-up: a port that is taken costs no pause and leaves nothing behind. Its own
// failed steps are the test's failures.
#include <gtest/gtest-spi.h>

#include <chrono>

#include "tests/support/server_test.h"
#include "tests/support/udp_socket.h"

namespace {

using namespace support;

class HarnessStart : public ServerTest {};

TEST_F(HarnessStart, TakenPortFailsAtOnceWithoutATraceAndStartTakesAnother) {
    const udp::Socket holder = udp::open(udp::anyAddress());
    ASSERT_NE(holder, udp::none);
    const unsigned short taken = udp::localPort(holder);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(tryStart(taken));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << "the start-up's pause is skipped";
    EXPECT_FALSE(running());
    EXPECT_EQ(console(), "") << "the failed start's lines are dropped";

    ASSERT_TRUE(start());
    udp::close(holder);
    EXPECT_NE(port, taken);
    EXPECT_NE(console().find("...Listening port: " + std::to_string(port) + " "), std::string::npos);
    EXPECT_TRUE(connect().connected()) << "the folder and the peer of the failed start were released";
}

TEST_F(HarnessStart, ClientThatDoesNotConnectFailsTheTest) {
    ASSERT_TRUE(start());
    stop();
    EXPECT_NONFATAL_FAILURE(connect(), "client did not connect");
}

}  // namespace
