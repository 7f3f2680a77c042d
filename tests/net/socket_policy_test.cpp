// Who takes the socket in, step by step: each scenario is the calls of an application and the
// network thread in time order, with the turn each one gets.
#include <gtest/gtest.h>

#include <vector>

#include "net/socket_policy.h"

using pwnet::SocketCall;
using pwnet::SocketTurn;

namespace {

constexpr int64_t kIdleWaitUs = 30000;

struct Step {
    SocketCall call;
    int64_t atUs;
    bool readable;  // EmptyReceive: the thread saw the socket readable
    SocketTurn expected;
};

SocketTurn serviceTurn() { return SocketTurn{true, false, false, 0}; }
SocketTurn nothing() { return SocketTurn{}; }
SocketTurn threadWatches() { return SocketTurn{false, false, true, kIdleWaitUs}; }
SocketTurn threadLeavesSocket(int64_t waitUs) { return SocketTurn{false, false, false, waitUs}; }

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

std::vector<Step> sendsEvery(int64_t fromUs, int64_t gapUs, int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({SocketCall::Send, fromUs + i * gapUs, false, nothing()});
    return steps;
}

}  // namespace

TEST(SocketPolicy, EachCallGetsItsTurn) {
    std::vector<Scenario> scenarios;
    scenarios.push_back({"an application polling at intervals leaves the socket to the thread",
                         {{SocketCall::ThreadWait, 0, false, threadWatches()},
                          {SocketCall::EmptyReceive, 1000, false, nothing()},
                          {SocketCall::EmptyReceive, 2000, true, serviceTurn()},
                          {SocketCall::ThreadWait, 2100, false, threadWatches()}}});
    scenarios.push_back({"one polling without pause takes the socket in itself, and gives it back after a pause",
                         {{SocketCall::EmptyReceive, 1000, false, nothing()},
                          {SocketCall::EmptyReceive, 1100, false, serviceTurn()},
                          {SocketCall::ThreadWait, 1150, false, threadLeavesSocket(pwnet::kPollingAppWaitUs)},
                          {SocketCall::EmptyReceive, 1250, false, serviceTurn()},
                          // The thread looks again after its wait: the application is gone.
                          {SocketCall::ThreadWait, 1250 + pwnet::kHardPollingUs, false, threadWatches()},
                          {SocketCall::EmptyReceive, 9000, false, nothing()}}});
    {
        // Sixteen sends 10 us apart make a stream; the sixteenth after the first looks at the
        // socket, then one every kSendServiceUs.
        std::vector<Step> steps = sendsEvery(0, 10, 16);
        steps.push_back({SocketCall::Send, 160, false, serviceTurn()});
        steps.push_back({SocketCall::ThreadWait, 165, false, threadLeavesSocket(pwnet::kSendingAppWaitUs)});
        steps.push_back({SocketCall::Send, 170, false, nothing()});
        steps.push_back({SocketCall::Send, 160 + pwnet::kSendServiceUs, false, serviceTurn()});
        // Polling that resumes after a pause in receiving hands the socket back at once.
        steps.push_back({SocketCall::EmptyReceive, 230, false, SocketTurn{false, true, false, 0}});
        steps.push_back({SocketCall::ThreadWait, 231, false, threadWatches()});
        scenarios.push_back({"a stream of sends takes acknowledgements in now and then", steps});
    }
    scenarios.push_back({"a server's handful of sends in one pass is no stream",
                         sendsEvery(0, 10, static_cast<int>(pwnet::kStreamSends))});
    scenarios.back().steps.push_back({SocketCall::ThreadWait, 200, false, threadWatches()});

    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        pwnet::SocketPolicy policy;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            SCOPED_TRACE(i);
            const SocketTurn turn = pwnet::decideSocket(policy, step.call, step.atUs, step.readable, kIdleWaitUs);
            EXPECT_EQ(turn.service, step.expected.service);
            EXPECT_EQ(turn.wakeThread, step.expected.wakeThread);
            EXPECT_EQ(turn.watchSocket, step.expected.watchSocket);
            EXPECT_EQ(turn.waitUs, step.expected.waitUs);
        }
    }
}

TEST(SocketPolicy, SendsAreAStreamOnlyWhileTheyComeWithoutPause) {
    pwnet::SocketPolicy policy;
    for (int i = 0; i <= static_cast<int>(pwnet::kStreamSends); ++i)
        pwnet::decideSocket(policy, SocketCall::Send, i * 10, false, kIdleWaitUs);
    EXPECT_TRUE(pwnet::streaming(policy));
    pwnet::decideSocket(policy, SocketCall::Send, 10 * pwnet::kStreamSends + pwnet::kHardPollingUs + 10, false,
                        kIdleWaitUs);
    EXPECT_FALSE(pwnet::streaming(policy));
}
