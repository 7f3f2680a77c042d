// The status file: the document built from a snapshot, when it is written, and a failing write,
// in process with the test clock.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/process_id.h"
#include "server/config/server_settings.h"
#include "server/core/status_file.h"
#include "server/session/session.h"
#include "tests/support/server_test.h"

using namespace support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A fixed write time, so the document's "written" stamp is predictable; the last field appears as
// milliseconds, 40 giving ".040".
const platform::CalendarTime writtenAt{2026, 3, 7, 9, 5, 2, 40};

// A battle in progress: two players on different teams, phase 4, which the document names
// "in_game", and game type 2, named "Domination".
StatusSnapshot battleSnapshot() {
    StatusSnapshot s;
    s.pid = 4321;
    s.port = 61200;
    s.gameType = 2;
    s.phase = 4;
    s.players = {{"Anne", 0, 2}, {"Bo", 1, 1}};
    s.freeSlots = 7;
    s.battleStarted = "2026-03-07T09:01:00.005Z";
    return s;
}

TEST(StatusDocument, FieldsAndTypesOfARunningAndAStoppedServer) {
    const json doc = json::parse(statusDocument(battleSnapshot(), writtenAt));
    EXPECT_EQ(doc, json::parse(R"({
        "running": true, "pid": 4321, "port": 61200, "game_type": 2, "game_type_name": "Domination",
        "phase": 4, "phase_name": "in_game", "player_count": 2,
        "players": [{"name": "Anne", "team": 0, "reserved_slots": 2}, {"name": "Bo", "team": 1, "reserved_slots": 1}],
        "free_slots": 7, "battle_started": "2026-03-07T09:01:00.005Z", "version": ")" +
                               std::string(serverVersion) + R"(", "written": "2026-03-07T09:05:02.040Z"})"));

    // A stopped snapshot: phase 0 is named "reservations" and game type -1 falls back to the first
    // name. The empty player list and reset battle start must appear as an empty array and null.
    StatusSnapshot stopped = battleSnapshot();
    stopped.running = false;
    stopped.phase = 0;
    stopped.gameType = -1;
    stopped.players.clear();
    stopped.battleStarted.reset();
    const json last = json::parse(statusDocument(stopped, writtenAt));
    EXPECT_EQ(last["running"], false);
    EXPECT_TRUE(last["battle_started"].is_null());
    EXPECT_EQ(last["players"], json::array());
    EXPECT_EQ(last["player_count"], 0);
    EXPECT_EQ(last["phase_name"], "reservations");
    EXPECT_EQ(last["game_type_name"], "Last Ship floating");  // as the start-up banner names it
}

TEST(StatusDocument, AnyNameBytesGiveValidJson) {
    // Quotes and backslashes survive through JSON escaping. Control bytes and 0x7F are shown as \x
    // escapes with uppercase hex, as are 0x9B and 0x80. Other high bytes are read as Latin-1 and
    // re-encoded as UTF-8, so 0xF6 becomes the two bytes C3 B6 and 0xA0 becomes C2 A0.
    const struct {
        std::string raw;
        std::string shown;  // UTF-8
    } rows[] = {
        {"Anne \"Bonny\" \\", "Anne \"Bonny\" \\"},
        {std::string("a\x01\x1f" "b\x7f\n", 6), "a\\x01\\x1Fb\\x7F\\x0A"},
        {"J\xF6rg \xE9\xFF", "J\xC3\xB6rg \xC3\xA9\xC3\xBF"},
        {"\x9B[2J\x80\xA0", "\\x9B[2J\\x80\xC2\xA0"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        StatusSnapshot s = battleSnapshot();
        s.players = {{row.raw, 0, 1}};
        const std::string text = statusDocument(s, writtenAt);
        // Parsing with exceptions off turns invalid JSON into a discarded value instead of a
        // throw.
        const json doc = json::parse(text, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << text;
        EXPECT_EQ(doc["players"][0]["name"], row.shown);
    }
}

TEST(StatusWriteDue, ChangesAndTheFiveSecondRule) {
    const StatusSnapshot base = battleSnapshot();
    const auto changed = [&](auto edit) {
        StatusSnapshot s = base;
        edit(s);
        return s;
    };
    const struct {
        const char* what;
        bool written;  // `base` written at lastTick
        uint32_t lastTick;
        StatusSnapshot now;
        uint32_t nowTick;
        bool due;
    } rows[] = {
        {"nothing written yet", false, 0, base, 100, true},
        {"same, 4999 ms later", true, 1000, base, 5999, false},
        {"same, 5000 ms later", true, 1000, base, 6000, true},
        {"same, 5000 ms across the tick count's wrap", true, 0xFFFFF000u, base, 0x388, true},
        {"same, 4999 ms across the wrap", true, 0xFFFFF000u, base, 0x387, false},
        {"phase", true, 1000, changed([](StatusSnapshot& s) { s.phase = 5; }), 1001, true},
        {"a player's team", true, 1000, changed([](StatusSnapshot& s) { s.players[1].team = 0; }), 1001, true},
        {"a player left", true, 1000, changed([](StatusSnapshot& s) { s.players.pop_back(); }), 1001, true},
        {"reserved slots", true, 1000, changed([](StatusSnapshot& s) { s.players[0].reservedSlots = 1; }), 1001, true},
        {"battle over", true, 1000, changed([](StatusSnapshot& s) { s.battleStarted.reset(); }), 1001, true},
        {"free slots", true, 1000, changed([](StatusSnapshot& s) { s.freeSlots = 6; }), 1001, true},
    };
    for (const auto& row : rows) {
        StatusWriteMark last;
        // A default StatusWriteMark stands for nothing written yet; otherwise `base` is recorded
        // as written at lastTick.
        if (row.written) last = {base, row.lastTick};
        EXPECT_EQ(statusWriteDue(last, row.now, row.nowTick), row.due) << row.what;
    }
}

class StatusFileTest : public ServerTest {
protected:
    std::string statusPath(const std::string& name = "status.json") const { return (fs::path(folder) / name).string(); }
    json readStatus(const std::string& name = "status.json") const {
        std::ifstream in(statusPath(name), std::ios::binary);
        // A missing or half-written file parses to a discarded value, which the tests check with
        // is_discarded.
        return json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    }
};

TEST_F(StatusFileTest, WrittenAtChangesAndEveryFiveSecondsOfTheSessionClock) {
    startServer("clanserver = 1\n    max_players = 8\n    status_file = status.json");
    ASSERT_TRUE(pass());
    json doc = readStatus();
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["running"], true);
    EXPECT_EQ(doc["pid"], platform::processId());
    EXPECT_EQ(doc["port"], port);
    EXPECT_EQ(doc["phase"], 0);
    EXPECT_EQ(doc["player_count"], 0);
    EXPECT_TRUE(doc["battle_started"].is_null());
    // No temporary file may be left beside the status file after a write.
    EXPECT_FALSE(fs::exists(statusPath("status.json.tmp")));

    // Nothing changes: the next document comes 5 s after the last one, not before.
    fs::remove(statusPath());
    // With nothing changed, no document appears 4999 ms after the last one; the one extra
    // millisecond reaches five seconds.
    advance(4999);
    EXPECT_FALSE(fs::exists(statusPath()));
    advance(1);
    EXPECT_TRUE(fs::exists(statusPath()));

    // A player joining is written at the pass after the one that took the record.
    fs::remove(statusPath());
    // The join's record is taken in one pass, and the status file reflects it at the next pass.
    join("Anne");
    ASSERT_TRUE(pass());
    doc = readStatus();
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["player_count"], 1);
    EXPECT_EQ(doc["players"][0]["name"], "Anne");
    EXPECT_TRUE(doc["players"][0]["team"].is_number_integer());

    // Shutdown: the last document says the server stopped, with nobody on it.
    stop();
    doc = readStatus();
    EXPECT_EQ(doc["running"], false);
    EXPECT_EQ(doc["players"], json::array());
    EXPECT_TRUE(doc["battle_started"].is_null());
}

TEST_F(StatusFileTest, AResetThatDropsTheKeyLeavesAStoppedDocumentAndWritesNoMore) {
    startServer("clanserver = 1\n    status_file = status.json");
    ASSERT_TRUE(pass());
    ASSERT_EQ(readStatus()["running"], true);
    const fs::path config = fs::path(folder) / "serverconfig.txt";
    std::ifstream in(config, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    in.close();
    // 25 is the length of "status_file = status.json" (11 + 3 + 11), so the key is removed and the
    // reset runs without it.
    text.erase(text.find("status_file = status.json"), 25);
    std::ofstream(config, std::ios::binary | std::ios::trunc) << text;
    clear_everything();
    ASSERT_TRUE(pass());
    EXPECT_EQ(readStatus()["running"], false);
    fs::remove(statusPath());
    // Two five-second steps after removing the file show that no further document is written.
    advance(5000);
    advance(5000);
    EXPECT_FALSE(fs::exists(statusPath()));
}

TEST_F(StatusFileTest, OffWithoutTheKey) {
    startServer("clanserver = 1");
    advance(5000);
    advance(5000);
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".json") << entry.path();
}

TEST_F(StatusFileTest, FailingWriteIsReportedOncePerChangeOfErrorState) {
    // The status file's folder does not exist, so every write fails until it is created.
    startServer("clanserver = 1\n    status_file = missing/status.json");
    advance(1);
    advance(5000);
    join("Anne");
    advance(5000);
    const std::string failing = console();
    // The failing writes at start-up, after five seconds and after the join together produce only
    // one message.
    EXPECT_EQ(occurrences(failing, "Cannot write the status file "), 1) << failing;
    EXPECT_NE(failing.find("missing"), std::string::npos) << failing;

    // Once the folder exists the next write succeeds, which is reported once as "written again",
    // and the file then shows the joined player.
    fs::create_directory(fs::path(folder) / "missing");
    advance(5000);
    advance(5000);
    const std::string healed = console();
    EXPECT_EQ(occurrences(healed, "written again\n"), 1) << healed;
    EXPECT_EQ(occurrences(healed, "Cannot write"), 0) << healed;
    EXPECT_EQ(readStatus("missing/status.json")["player_count"], 1);
}

}  // namespace
