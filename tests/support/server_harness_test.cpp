// The harness's start-up: a port that is taken costs no pause and leaves nothing behind.
#include <chrono>

#include "tests/support/ports.h"
#include "tests/support/server_harness.h"
#include "tests/support/udp_socket.h"

namespace {

using namespace support;

class HarnessStart : public ServerTest {};

TEST_F(HarnessStart, TakenPortFailsAtOnceWithoutATraceAndStartTakesAnother) {
    const unsigned short taken = candidatePort();
    const udp::Socket holder = udp::open(udp::anyAddress(), taken);
    ASSERT_NE(holder, udp::none);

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

}  // namespace
