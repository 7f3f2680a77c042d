// Who may connect: one decision for the request outside connections and for the link's connect.
#include <gtest/gtest.h>

#include "net/transport_core.h"
#include "net/wire.h"
#include "tests/support/core_pair.h"

using support::CorePair;

TEST(ConnectRefusal, DecidesByBanHeldConnectionAndPlacesLeft) {
    struct Case {
        const char* name;
        bool atClient;  // asked of the side whose own attempt made the connection
        bool fromHeld;  // the connect comes from the address of the held connection
        const char* ban;
        unsigned short maxIncoming;
        pwnet::Reason expected;
    };
    const Case cases[] = {
        {"newcomer with places left", false, false, nullptr, 4, pwnet::kReasonNone},
        {"newcomer with no place left", false, false, nullptr, 1, pwnet::kReasonFull},
        {"newcomer from a banned range", false, false, "127.0.0.*", 4, pwnet::kReasonBanned},
        {"restarted program takes its own place", false, true, nullptr, 1, pwnet::kReasonNone},
        {"restarted program from a banned address", false, true, "127.0.0.1", 4, pwnet::kReasonBanned},
        {"where our own attempt went", true, true, nullptr, 4, pwnet::kReasonAlready},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CorePair pair(false);
        ASSERT_TRUE(pair.connect());
        pwnet::TransportCore& core = c.atClient ? pair.client : pair.server;
        core.maxIncoming = c.maxIncoming;
        if (c.ban) {
            ASSERT_TRUE(core.offline.bans.add(c.ban, 0, pair.now.ms));
        }
        const SystemAddress held = c.atClient ? pair.serverAddress : pair.clientAddress;
        const SystemAddress from = c.fromHeld ? held : SystemAddress(held.binaryAddress, 40100);
        EXPECT_EQ(pwnet::connectRefusal(core, pair.now, from), c.expected);
    }
}
