// The trusted master server: its address read and resolved, and the records only it may send.
#include <fstream>
#include <iterator>
#include <string>

#include "net/address_text.h"
#include "protocol/login_verdicts.h"
#include "server/core/dispatch.h"
#include "server/core/master_server.h"
#include "tests/support/server_test.h"

using namespace support;

namespace {

SystemAddress at(const char* ip, uint16_t port) {
    SystemAddress a;
    a.SetBinaryAddress(ip);
    a.port = port;
    return a;
}

// Each row gives a master_server setting, whether it should resolve, and a sender that should or
// should not be taken. An empty setting takes from anyone. A host alone matches that host on any
// port. A host with a port must match both. A setting that cannot be resolved takes from nobody:
// port 0, port 65536 (above uint16_t), an empty or non-numeric port, or a missing host.
TEST(MasterServerTest, AddressAndPortDecideWhoseRecordsAreTaken) {
    struct Row {
        const char* setting;
        bool resolved;
        const char* senderIp;
        uint16_t senderPort;
        bool taken;
    };
    const Row rows[] = {
        {"", false, "10.1.2.3", 4000, true},  // no master server: anyone
        {"127.0.0.5", true, "127.0.0.5", 4000, true},  // any port
        {"127.0.0.5", true, "127.0.0.6", 4000, false},
        {"127.0.0.5:4000", true, "127.0.0.5", 4000, true},
        {"127.0.0.5:4000", true, "127.0.0.5", 4001, false},
        {"127.0.0.5:4000", true, "127.0.0.6", 4000, false},
        {"127.0.0.5:0", false, "127.0.0.5", 0, false},  // unusable: nobody
        {"127.0.0.5:65536", false, "127.0.0.5", 4000, false},
        {"127.0.0.5:", false, "127.0.0.5", 4000, false},
        {"127.0.0.5:x", false, "127.0.0.5", 4000, false},
        {":4000", false, "127.0.0.5", 4000, false},
    };
    for (const Row& row : rows) {
        // Names the setting in any failure message, so a failing row can be found among the
        // others.
        SCOPED_TRACE(row.setting);
        const MasterServer master = resolveMasterServer(row.setting);
        // set follows only whether the text is non-empty. An unusable setting is therefore set but
        // not resolved, and that pair is what refuses every sender.
        EXPECT_EQ(master.set, *row.setting != '\0');
        EXPECT_EQ(master.resolved, row.resolved);
        // Only a resolved master carries a meaningful ip, and every resolvable row names the same
        // host, so one expected text covers them all.
        if (master.resolved) {
            EXPECT_EQ(pwnet::ipv4Text(master.ip), "127.0.0.5");
        }
        EXPECT_EQ(takenFromMaster(master, at(row.senderIp, row.senderPort)), row.taken);
    }
}

// Reloads the config of a live server between rows, so one pair of connected clients can be
// checked against several master_server settings without reconnecting.
class MasterServerRecordsTest : public ServerTest {
protected:
    // Rewrites serverconfig.txt with `master` and resets the server, which loads it again.
    void reloadWith(const std::string& master) {
        // The whole file is rewritten each time. It keeps the server's port so the clients stay
        // connected, and keeps the event log path so eventLog reads the same file. An empty master
        // leaves the key out entirely.
        std::ofstream(folder + "/serverconfig.txt")
            << "ServerConfig\n{\n    port = " << port << "\n    event_log = events.txt\n"
            << (master.empty() ? "" : "    master_server = " + master + "\n") << "}\n";
        typeLine("reset");
        // Console text is appended to printed rather than discarded, because the warning for an
        // unusable setting is printed during this reset and the row checks look for it afterwards.
        ASSERT_TRUE(pumpUntil([&] { return (printed += console()).find("Clear everything\n") != std::string::npos; }));
    }

    std::string eventLog() const {
        // Read in binary so the returned size works as a byte offset; callers take the tail past
        // an earlier size to see only new events.
        std::ifstream in(folder + "/events.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string printed;
};

// The sender client stands in for the master server. Each row names it by host, by its exact port,
// by the player's port, by another host, or by an unusable port, and then sends the same three
// records about the player. A taken row must reach the player; a refused row must print one drop
// line and log one refuse event per record.
TEST_F(MasterServerRecordsTest, OnlyTheMasterServersVerdictsAndNoticesAreTaken) {
    startServer();
    Client& player = connect();
    Client& sender = connect();
    // Both clients share one host, so only their ports tell them apart; the wrong-port row depends
    // on that.
    const std::string senderPort = std::to_string(sender.address().port);
    const std::string playerPort = std::to_string(player.address().port);
    struct Row {
        std::string master;
        bool taken;
        const char* loadLine;
    };
    const Row rows[] = {
        {"", true, nullptr},
        {"127.0.0.1", true, nullptr},
        {"127.0.0.1:" + senderPort, true, nullptr},
        {"127.0.0.1:" + playerPort, false, nullptr},
        {"127.0.0.9", false, nullptr},
        {"127.0.0.1:0", false, "Master server 127.0.0.1:0 cannot be resolved: its records are dropped from every sender\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("master_server = " + row.master);
        // Cleared before the reload, so the load line and drop lines found below belong to this
        // row alone.
        printed.clear();
        reloadWith(row.master);
        if (row.loadLine) {
            EXPECT_NE(printed.find(row.loadLine), std::string::npos) << printed;
        }
        player.clear();
        // Event log length before sending; the substring past it holds only this row's events.
        const size_t eventsBefore = eventLog().size();
        KSTMP::VerifyLoginResult verdict;
        verdict.player.setFrom(player.address());
        verdict.success = 1;
        sender.send(verdict);
        // This record has no visible effect on the player here; it is sent so that its drop line
        // and refuse event are counted with the other two.
        KSTMP::VerifyStatsResult stats;
        stats.player.setFrom(player.address());
        sender.send(stats);
        KSTMP::VersionUpdate update;
        update.player.setFrom(player.address());
        sender.send(update);

        // Drop lines and events name the sender by its own host and port, whatever form the
        // setting takes.
        const std::string from = "127.0.0.1:" + senderPort;
        if (row.taken) {
            ASSERT_TRUE(pumpUntil([&] {
                return !player.notices(KSTMP::ntf_login_result).empty() && player.count<KSTMP::VersionUpdate>() == 1;
            }));
        } else {
            // All three drop lines are awaited, because each record is refused on its own.
            ASSERT_TRUE(pumpUntil([&] {
                return occurrences(printed += console(), ": not the master server\n") == 3;
            })) << printed;
        }
        // Gives late effects time to arrive, so the exact counts below also catch a record that
        // was refused twice or refused and acted on anyway.
        settle();
        printed += console();
        const std::string events = eventLog().substr(eventsBefore);
        for (const char* record : {"VerifyLoginResult", "VerifyStatsResult", "VersionUpdate"}) {
            const std::string line = std::string("Dropped ") + record + " from " + from + ": not the master server\n";
            EXPECT_EQ(occurrences(printed, line), row.taken ? 0 : 1) << printed;
            const std::string event =
                std::string("refuse reason=not_master record=") + record + " address=" + from + "\n";
            EXPECT_EQ(occurrences(events, event), row.taken ? 0 : 1) << events;
        }
        if (row.taken) {
            ASSERT_EQ(player.notices(KSTMP::ntf_login_result).size(), 1u);
            // The unary plus promotes the narrow field, so gtest prints a number on failure.
            EXPECT_EQ(+player.notices(KSTMP::ntf_login_result).front().param, protocol::verdictAccepted);
            EXPECT_NE(printed.find("login success\n"), std::string::npos) << printed;
        } else {
            EXPECT_TRUE(player.notices(KSTMP::ntf_login_result).empty());
            EXPECT_EQ(player.count<KSTMP::VersionUpdate>(), 0u);
            EXPECT_EQ(printed.find("login success\n"), std::string::npos) << printed;
            EXPECT_EQ(printed.find("Got a new version"), std::string::npos) << printed;
        }
    }
}

}  // namespace
