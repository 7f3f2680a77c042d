// The status file of a real portwarden process read as fast as possible while tidelink-cli bots
// join, play a battle and leave: every read is a whole document, and the reads follow the game.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/cli_battles.h"
#include "tests/support/server_copy.h"
#include "tests/support/shared_read.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// What a read showed, kept when it differs from the read before.
struct Seen {
    bool running;
    int phase;
    size_t players;
    bool battleStarted;
    bool operator==(const Seen&) const = default;
};

// Empty when `doc` has every field with its type; otherwise what is wrong.
std::string fieldFault(const json& doc) {
    if (!doc.is_object()) return "not an object";
    const auto has = [&](const json& in, const char* key, bool (json::*is)() const) {
        return in.contains(key) && (in[key].*is)();
    };
    for (const char* key : {"pid", "port", "game_type", "phase", "player_count", "free_slots"})
        if (!has(doc, key, &json::is_number_integer)) return std::string(key) + " is not an integer";
    for (const char* key : {"game_type_name", "phase_name", "version", "written"})
        if (!has(doc, key, &json::is_string)) return std::string(key) + " is not text";
    if (!has(doc, "running", &json::is_boolean)) return "running is not true or false";
    if (!doc.contains("battle_started") || !(doc["battle_started"].is_null() || doc["battle_started"].is_string()))
        return "battle_started is neither null nor text";
    if (!has(doc, "players", &json::is_array)) return "players is not a list";
    for (const json& p : doc["players"])
        if (!has(p, "name", &json::is_string) || !has(p, "team", &json::is_number_integer) ||
            !has(p, "reserved_slots", &json::is_number_integer))
            return "a player lacks name, team or reserved_slots";
    if (doc["player_count"] != doc["players"].size()) return "player_count differs from the list";
    return {};
}

// Reads the file in a loop of its own until stopped.
class StatusReader {
public:
    // The thread member is declared last, so every other member is built before run() starts on
    // the new thread.
    explicit StatusReader(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~StatusReader() { stop(); }

    void stop() {
        // Stopping only ends the loop at its next check; after a join, joinable() is false, so a
        // second call from the destructor does nothing.
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Waits until a read showed what `match` accepts; false after `limit`.
    bool waitFor(const std::function<bool(const Seen&)>& match, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate looks only at the newest entry, so an earlier state that has already been
        // replaced does not satisfy a later wait. On timeout, wait_for returns the predicate's
        // last result.
        return changed_.wait_for(lock, limit, [&] { return !seen_.empty() && match(seen_.back()); });
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> faults() {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    long reads() const { return reads_; }

private:
    void run() {
        while (!stopping_) {
            const std::optional<std::string> read = support::readSharedFile(path_);
            if (!read) {
                // Windows: the moment of a rename holds the file; only a missing one is wrong.
                if (reads_ > 0 && !std::filesystem::exists(path_)) fault("the file is missing");
                std::this_thread::yield();
                continue;
            }
            const std::string& text = *read;
            ++reads_;
            // With exceptions off, text that does not parse gives a discarded value instead of
            // throwing out of the thread.
            const json doc = json::parse(text, nullptr, false);
            if (doc.is_discarded()) {
                fault("not JSON: " + text);
                continue;
            }
            if (const std::string wrong = fieldFault(doc); !wrong.empty()) {
                fault(wrong + ": " + text);
                continue;
            }
            const Seen now{doc["running"].get<bool>(), doc["phase"].get<int>(), doc["players"].size(),
                           doc["battle_started"].is_string()};
            std::lock_guard lock(mutex_);
            // Only a change is stored, so seen_ holds successive distinct states. For example,
            // reads of idle, idle, one player, idle store three entries.
            if (seen_.empty() || !(seen_.back() == now)) {
                seen_.push_back(now);
                changed_.notify_all();
            }
        }
    }
    void fault(const std::string& what) {
        std::lock_guard lock(mutex_);
        // At most five faults are kept, so a file that stays wrong cannot grow the list without
        // end.
        if (faults_.size() < 5) faults_.push_back(what);
    }

    std::string path_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> reads_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    std::vector<std::string> faults_;
    std::thread thread_;
};

std::string describe(const std::vector<Seen>& seen) {
    std::string text;
    for (const Seen& s : seen)
        text += "(" + std::string(s.running ? "" : "stopped ") + "phase " + std::to_string(s.phase) + ", " +
                std::to_string(s.players) + " players" + (s.battleStarted ? ", battle" : "") + ") ";
    return text;
}

TEST(StatusFileProcess, ReadsAreWholeDocumentsThatFollowABattle) {
    support::ServerRoot root("pw-e2e-status");
    const e2e::BattleRow& row = e2e::battleRow(1);
    support::ServerCopy server(root.path, "status", PORTWARDEN_EXE,
                               std::string(e2e::lobbyConfig) + row.config + "    status_file = status.json\n");
    ASSERT_TRUE(server.start()) << server.process.printed();
    StatusReader reader(server.folder + "/status.json");
    const auto idle = [](const Seen& s) { return s.running && s.phase == 0 && s.players == 0 && !s.battleStarted; };
    // The server must first be seen idle in the lobby before any bot joins, so the later checks
    // start from a known state.
    ASSERT_TRUE(reader.waitFor(idle, 10s)) << describe(reader.seen());

    const e2e::CliRun run =
        e2e::runProgram({TIDELINK_CLI}, root.path, "play", e2e::playArgs(row, server.endpoint()), 120);
    e2e::expectWholeBattle(row, run, server.process);
    // After the battle, the file must show the lobby empty again before the server is told to
    // quit.
    EXPECT_TRUE(reader.waitFor(idle, 10s)) << describe(reader.seen());

    ASSERT_TRUE(server.process.type("quit"));
    EXPECT_EQ(server.process.waitExit(10s), 0) << server.process.printed();
    // The last document written before exit reports the server as not running.
    EXPECT_TRUE(reader.waitFor([](const Seen& s) { return !s.running && s.players == 0; }, 10s))
        << describe(reader.seen());
    reader.stop();

    const std::vector<std::string> faults = reader.faults();
    // gtest builds the message only when the check fails, and then faults is not empty, so front()
    // is safe to call.
    EXPECT_TRUE(faults.empty()) << faults.front();
    // More than a hundred reads shows the reader kept polling throughout, rather than catching
    // only a few states.
    EXPECT_GT(reader.reads(), 100) << "the reader raced the writer";
    // Players came, the battle went through its phases with its start time, and the server
    // returned to the lobby empty.
    const std::vector<Seen> seen = reader.seen();
    size_t most = 0;
    for (const Seen& s : seen) {
        most = std::max(most, s.players);
        // A start time is present exactly when the phase is not the lobby.
        EXPECT_EQ(s.battleStarted, s.phase != 0) << describe(seen);
    }
    EXPECT_EQ(most, 2u) << describe(seen);
    // phaseAfter returns the first index at or after `from` with that phase, or seen.size() when
    // there is none. Because each search starts where the previous one stopped, a missing phase 4
    // makes all three results seen.size().
    const auto phaseAfter = [&](size_t from, int phase) {
        for (size_t i = from; i < seen.size(); ++i)
            if (seen[i].phase == phase) return i;
        return seen.size();
    };
    const size_t inGame = phaseAfter(0, 4);
    const size_t over = phaseAfter(inGame, 5);
    const size_t lobby = phaseAfter(over, 0);
    // If lobby is in range, then phase 4, then phase 5, then phase 0 were all found in that order.
    ASSERT_LT(lobby, seen.size()) << "phase 4, then 5, then 0: " << describe(seen);
    EXPECT_EQ(seen[inGame].players, 2u) << describe(seen);
    // The last entry is the stopped state, so the one before it must be the running, empty lobby.
    // At least three entries exist, since lobby < seen.size() after phases 4 and 5.
    EXPECT_TRUE(idle(seen[seen.size() - 2])) << describe(seen);
}

}  // namespace
