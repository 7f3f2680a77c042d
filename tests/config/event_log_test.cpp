#include <string>

#include "platform/clock.h"
#include "server/config/event_log.h"
#include "tests/config/temp_folder.h"

using namespace std::string_literals;

namespace {

platform::CalendarTime fixedClock() { return {2026, 12, 13, 4, 5, 6, 7}; }

class EventLogTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        platform::setCalendarSource(&fixedClock);
    }
    void TearDown() override {
        closeEventLog();
        platform::setCalendarSource(nullptr);
        TempFolderTest::TearDown();
    }
};

// Client text as a field value: one token in quotes, nothing in it that ends the value or the
// line, and no two texts written alike.
TEST(EventText, QuotesEscapesAndWritesLettersAsUtf8) {
    const struct {
        std::string raw;
        std::string value;
    } rows[] = {
        {"captain-1", R"("captain-1")"},
        {"", R"("")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\sea)", R"("C:\\sea")"},
        {"a\nb\r\t\x1b[0m\x7f"s, R"("a\x0Ab\x0D\x09\x1B[0m\x7F")"},
        {"a\0b"s, R"("a\x00b")"},
        {R"(\x0A)", R"("\\x0A")"},  // the text of an escape, not a newline
        // The letters as UTF-8, read in the game's code page (Latin-1), as the status file has them.
        {"\xE9t\xE9 \xDF\xFF \x9B\x80"s, "\"\xC3\xA9t\xC3\xA9 \xC3\x9F\xC3\xBF \\x9B\\x80\""s},
    };
    for (const auto& row : rows)
        EXPECT_EQ(eventText(row.raw), row.value) << row.raw;
}

TEST_F(EventLogTest, LinesCarryTheUtcTimeTheWordAndTheFields) {
    ASSERT_TRUE(openEventLog(path("events.log")));
    logEvent("start", "port=%d game_type=%d version=%s", 61116, -1, "1.2.3");
    logEvent("login", "name=%s address=%s verdict=%d", eventText("a \"b\"\n").c_str(), "127.0.0.1:5000", 1);
    logEvent("phase", "number=%d name=%s", 0, "reservations");
    closeEventLog();
    logEvent("after", "x=1");  // off: nothing written
    EXPECT_EQ(readFile("events.log"),
              "2026-12-13T04:05:06.007Z start port=61116 game_type=-1 version=1.2.3\n"
              "2026-12-13T04:05:06.007Z login name=\"a \\\"b\\\"\\x0A\" address=127.0.0.1:5000 verdict=1\n"
              "2026-12-13T04:05:06.007Z phase number=0 name=reservations\n");
}

}  // namespace
