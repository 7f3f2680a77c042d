// The event log's lines at logins, the master server's verdicts and the refusals, in process.
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/clock.h"
#include "protocol/text.h"
#include "server/config/event_log.h"
#include "server/config/server_settings.h"
#include "tests/support/server_test.h"

using namespace support;

namespace {

// A frozen calendar, so the timestamp of every line is known in advance. The seventh field appears
// as three-digit milliseconds: 7 is written ".007".
platform::CalendarTime fixedClock() { return {2026, 12, 13, 4, 5, 6, 7}; }

class EventLogLines : public ServerTest {
protected:
    // The calendar is replaced before startServer runs in each test, so the start line already
    // carries the fixed time.
    void SetUp() override { platform::setCalendarSource(&fixedClock); }
    void TearDown() override {
        closeEventLog();  // before the folder goes
        // Restores the real calendar after the event log is closed, so later tests see real time.
        platform::setCalendarSource(nullptr);
    }
    // Reads the whole log byte for byte; a missing file yields an empty string, which simply fails
    // the comparisons until the lines appear.
    std::string logged() {
        std::ifstream in(folder + "/events.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(EventLogLines, LoginVerdictsAndRefusals) {
    startServer("password = Secret\nevent_log = events.log");
    Client& player = connect();
    Client& master = connect();
    const std::string at = "2026-12-13T04:05:06.007Z ";
    const std::string playerAddress = player.address().ToString(true);
    const std::string masterAddress = master.address().ToString(true);
    // The log begins with the start line and one connect line per client, in the order the two
    // clients connected.
    std::string expected = at + "start port=" + std::to_string(port) + " game_type=0 version=" + serverVersion + "\n" +
                           at + "connect address=" + playerAddress + "\n" + at + "connect address=" + masterAddress + "\n";

    const struct {
        std::string user, password;
        const char* line;
    } logins[] = {
        {"Sea \"Wolf\"\\\xE9\x01", "wrong", "login name=\"Sea \\\"Wolf\\\"\\\\\xC3\xA9\\x01\" address=%s verdict=3\n"},
        {"bob", "Secret", "login name=\"bob\" address=%s verdict=2\n"},
    };
    // The player's inbox is cleared before each send, so each wait ends on that login's own
    // verdict. The address enters the expected line through the %s in the row's format.
    for (const auto& row : logins) {
        KSTMP::LogIn login;
        protocol::writeText(login.userName, row.user);
        protocol::writeText(login.password, row.password);
        player.clear();
        player.send(login);
        ASSERT_TRUE(pumpUntil([&] { return !player.notices(KSTMP::ntf_login_result).empty(); }));
        // 200 bytes hold the longest formatted row together with a loopback address and port.
        char line[200];
        std::snprintf(line, sizeof line, row.line, playerAddress.c_str());
        expected += at + line;
    }

    // A master server verdict with success 0 reaches the player as verdict 3, and the log marks
    // the line from=master and gives no name.
    KSTMP::VerifyLoginResult verdict;
    verdict.player.setFrom(player.address());
    verdict.success = 0;
    player.clear();
    master.send(verdict);
    ASSERT_TRUE(pumpUntil([&] { return !player.notices(KSTMP::ntf_login_result).empty(); }));
    expected += at + "login address=" + playerAddress + " verdict=3 from=master\n";

    // A chat record one byte short.
    std::vector<unsigned char> shortChat(sizeof(KSTMP::Chat) - 1, 0);
    // A default Chat supplies the leading bytes, identifier included. Copying one byte less than
    // its size makes the server see a chat record that is too short, which is logged as malformed
    // with the identifier and the byte count.
    const KSTMP::Chat chat;
    std::memcpy(shortChat.data(), &chat, shortChat.size());
    master.sendBytes(shortChat.data(), shortChat.size());
    expected += at + "refuse reason=malformed address=" + masterAddress + " identifier=" +
                std::to_string(KSTMP::cmd_chat) + " bytes=" + std::to_string(shortChat.size()) + "\n";
    ASSERT_TRUE(pumpUntil([&] { return logged() == expected; })) << logged();

    // No pass runs while the records arrive, so all of them wait.
    const KSTMP::BaseCommand empty(KSTMP::cmd_empty, sizeof(KSTMP::BaseCommand));
    // The loop sends kMaxWaitingMessages + 1 records, one more than may wait, so the master's
    // connection is refused for its intake and closed.
    for (unsigned i = 0; i <= pwnet::kMaxWaitingMessages; ++i)
        master.sendBytes(&empty, sizeof empty);
    // waitUntil is used here instead of pumpUntil, so the server does not handle the records while
    // they pile up.
    ASSERT_TRUE(waitUntil([&] { return !master.peer().IsConnected(master.server()); }));
    // Every connection closed with no players left clears the session, which reloads.
    const std::string reload = at + "reload port=" + std::to_string(port) + " game_type=0\n";
    // The intake refusal is logged first, then the reload that follows the master's closed
    // connection.
    expected += at + "refuse reason=intake address=" + masterAddress + "\n" + reload;
    ASSERT_TRUE(pumpUntil([&] { return logged() == expected; })) << logged();

    drop(player);
    // Dropping the last client logs its disconnect and causes another reload with the same port
    // and game type.
    expected += at + "disconnect address=" + playerAddress + "\n" + reload;
    EXPECT_TRUE(pumpUntil([&] { return logged() == expected; })) << logged();
}

}  // namespace
