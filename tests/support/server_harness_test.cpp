// The harness's start-up: a port that is taken costs no pause and leaves nothing behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/ports.h"
#include "tests/support/server_harness.h"

namespace {

using namespace support;

class HarnessStart : public ServerTest {};

TEST_F(HarnessStart, TakenPortFailsAtOnceWithoutATraceAndStartTakesAnother) {
    const unsigned short taken = candidatePort();
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(taken);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(tryStart(taken));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << "the start-up's pause is skipped";
    EXPECT_FALSE(running());
    EXPECT_EQ(console(), "") << "the failed start's lines are dropped";

    ASSERT_TRUE(start());
    close(holder);
    EXPECT_NE(port, taken);
    EXPECT_NE(console().find("...Listening port: " + std::to_string(port) + " "), std::string::npos);
    EXPECT_TRUE(connect().connected()) << "the folder and the peer of the failed start were released";
}

}  // namespace
