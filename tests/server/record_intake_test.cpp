// A pass takes every record that waits, from the connections in turn, up to its budget; the
// console is answered and the backlog reported while records wait beyond it.
#include <string>
#include <vector>

#include "server/core/record_intake.h"
#include "tests/support/server_test.h"

using namespace support;

namespace {

KSTMP::Chat chatLine(const std::string& text) {
    KSTMP::Chat chat;
    for (size_t i = 0; i < text.size() && i + 1 < std::size(chat.message); ++i)
        chat.message[i] = static_cast<char16_t>(text[i]);
    return chat;
}

std::string textOf(const KSTMP::Chat& chat) {
    std::string text;
    for (char16_t c : chat.message) {
        if (c == 0)
            break;
        text += static_cast<char>(c);
    }
    return text;
}

class RecordIntakeTest : public ServerTest {
protected:
    // Joins `names` as players, each sends `each` chat lines ("<name><i>") once all have joined,
    // and waits until every line is in the server's transport, in the order the players come.
    std::vector<Client*> sendChats(const std::vector<std::string>& names, int each) {
        std::vector<Client*> players;
        for (const std::string& name : names)
            players.push_back(&join(name));
        settle();
        console();
        for (Client* c : players)
            c->clear();
        for (size_t p = 0; p < players.size(); ++p) {
            for (int i = 0; i < each; ++i)
                players[p]->send(chatLine(names[p] + std::to_string(i)));
            EXPECT_TRUE(waitDelivered(*players[p])) << names[p];
        }
        return players;
    }
    // Polls `client`, running no pass, until it holds `count` chat lines; their texts.
    std::vector<std::string> chatsAt(Client& client, size_t count) {
        waitUntil([&] {
            client.poll();
            return client.count<KSTMP::Chat>() >= count;
        });
        std::vector<std::string> texts;
        for (const KSTMP::Chat& chat : client.records<KSTMP::Chat>())
            texts.push_back(textOf(chat));
        return texts;
    }
};

TEST_F(RecordIntakeTest, OnePassTakesWhatWaitsInTurnsAndInOrderPerConnection) {
    startServer();
    std::vector<Client*> players = sendChats({"a", "b", "c"}, 4);
    ASSERT_TRUE(pass());
    EXPECT_EQ(occurrences(console(), "Received a chat message, sending to all"), 12);
    const std::vector<std::string> expected = {"a0", "b0", "c0", "a1", "b1", "c1",
                                               "a2", "b2", "c2", "a3", "b3", "c3"};
    for (Client* c : players)
        EXPECT_EQ(chatsAt(*c, expected.size()), expected);
}

// Past the budget the rest waits for the next pass, the operator is told, and a console command
// typed meanwhile is answered by the next pass as on an idle server.
TEST_F(RecordIntakeTest, FullBudgetLeavesTheRestConsoleAnsweredBacklogReported) {
    startServer();
    const int each = recordsPerPass / 2 + 10;
    const int total = 2 * each;
    std::vector<Client*> players = sendChats({"a", "b"}, each);
    ASSERT_TRUE(pass());
    std::string out = console();
    EXPECT_EQ(occurrences(out, "Received a chat message, sending to all"), recordsPerPass);
    EXPECT_NE(out.find("Server is behind: " + std::to_string(total - recordsPerPass) + " records waiting"),
              std::string::npos)
        << out;

    typeLine("status");
    ASSERT_TRUE(pass());
    out = console();
    EXPECT_EQ(occurrences(out, "Received a chat message, sending to all"), 0);
    EXPECT_NE(out.find("Game type is"), std::string::npos) << out;

    ASSERT_TRUE(pass());
    out = console();
    EXPECT_EQ(occurrences(out, "Received a chat message, sending to all"), total - recordsPerPass);
    EXPECT_EQ(occurrences(out, "Server is behind"), 0) << "one line per interval";
    EXPECT_EQ(chatsAt(*players[0], total).size(), size_t(total));
}

TEST(BacklogLine, DueAtOnceThenOncePerInterval) {
    struct Row {
        const char* name;
        BacklogWatch watch;
        uint32_t now;
        bool due;
    };
    const Row rows[] = {
        {"no full pass", {0, 0, false, 0}, 5, false},
        {"first full pass", {1, 40, false, 0}, 5, true},
        {"within the interval", {3, 40, true, 1000}, 1000 + backlogIntervalMs - 1, false},
        {"an interval later", {3, 40, true, 1000}, 1000 + backlogIntervalMs, true},
        {"across the wrap", {1, 40, true, 0xFFFFFF00u}, 0xFFFFFF00u + backlogIntervalMs, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(backlogLineDue(row.watch, row.now), row.due) << row.name;
}

}  // namespace
