// Readiness, countdown, timers, phase announcements and the reset after a battle.
#include "protocol/text.h"
#include "server/config/server_globals.h"
#include "server/session/players.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "tests/support/server_test.h"

using namespace support;

namespace {

// Helpers that read phase announcements out of client inboxes and move the server through
// set_phase. Inboxes must be cleared before each change, because the checks demand exactly one
// announcement.
class PhasesTest : public ServerTest {
protected:
    // Phases announced to this client, in order of arrival.
    static std::vector<uint32_t> announced(const Client& client) {
        std::vector<uint32_t> phases;
        // Takes the phase from each ConnectionStatus record, in arrival order.
        for (const Received& r : client.records(KSTMP::cmd_connection_status))
            phases.push_back(r.as<KSTMP::ConnectionStatus>().phase);
        return phases;
    }

    // Every client got exactly one announcement since its inbox was cleared: `phase`.
    bool everyoneAnnounced(uint32_t phase) {
        // Fails on a missing, repeated or different announcement from any client.
        for (auto& client : clients)
            if (announced(*client) != std::vector<uint32_t>{phase})
                return false;
        return true;
    }

    void clearAll() {
        for (auto& client : clients)
            client->clear();
    }

    // The phase set as the countdown or a notice sets it, its announcement arrived everywhere.
    void enter(int phase) {
        set_phase(phase);
        ASSERT_TRUE(pumpUntil([&] { return everyoneAnnounced(static_cast<uint32_t>(phase)); }));
        // Clearing afterwards means later checks see only what happened once the phase was
        // entered.
        clearAll();
    }

    // Both players ready to initialize in a game type 0 server: the countdown of 2000 ms runs.
    void startCountdown(Client& a, Client& b) {
        a.notify(KSTMP::ntf_ready_to_init);
        b.notify(KSTMP::ntf_ready_to_init);
        // Both notices are needed: with two players joined, one ready notice alone starts nothing.
        ASSERT_TRUE(pumpUntil([&] { return countdownRunning(); }));
    }
};

TEST_F(PhasesTest, OneOfTwoReadyStartsNoCountdown) {
    startServer("game_type = 0");
    Client& a = join("a");
    join("b");
    console();
    a.notify(KSTMP::ntf_ready_to_init);
    ASSERT_TRUE(pumpUntil([&] { return console().find("1 of 2 are ready to initialize\n") != std::string::npos; }));
    // Gives the server a chance to start a countdown wrongly before the check.
    settle(10);
    EXPECT_FALSE(countdownRunning());
    EXPECT_EQ(+players().at(a.address()).readyToInit, 1u);
}

// In game type 1, both players ready on the same team is not enough to start the countdown.
TEST_F(PhasesTest, BothReadyOnOneTeamOfATeamGameStartsNoCountdown) {
    startServer("game_type = 1");
    Client& a = join("a");
    Client& b = join("b");
    // Teams alternate on joining, so b starts on the other team; re-sending its entry with team 0
    // puts both players on one team.
    KSTMP::PlayerInfo sameTeam;
    protocol::writeText(sameTeam.name, "b");
    sameTeam.team = 0;
    b.send(sameTeam);
    a.notify(KSTMP::ntf_ready_to_init);
    b.notify(KSTMP::ntf_ready_to_init);
    ASSERT_TRUE(pumpUntil([&] { return console().find("2 of 2 are ready to initialize\n") != std::string::npos; }));
    settle(10);
    EXPECT_FALSE(countdownRunning());
}

// The 2-second wait_for_others_length becomes a 2000 ms countdown. It fires only once it drops
// below zero, so it fires at 2001 ms. Phase initialize then ends on its own after 40000 ms with no
// spawn notices: still initialising at 40000 ms, in game at 40001.
TEST_F(PhasesTest, CountdownThenInitialisationThenTimeout) {
    startServer("game_type = -1\nwait_for_others_length = 2");  // no end rule in phase 4
    Client& a = join("a");
    Client& b = join("b");
    console();
    ASSERT_NO_FATAL_FAILURE(startCountdown(a, b));
    const std::string who = a.address().ToString(true);
    EXPECT_NE(console().find(who + " is ready to init\n"), std::string::npos);
    // Cleared before the clock moves, so everyoneAnnounced sees only the initialize announcement.
    clearAll();
    advanceClock(2000);
    pass();
    EXPECT_EQ(currentPhase(), phase_reservations) << "fires only below zero";
    advanceClock(1);
    pass();
    EXPECT_EQ(currentPhase(), phase_initialize);
    EXPECT_NE(console().find("Countdown timer reached zero, starting to init\nServer is asking to initialize\n"),
              std::string::npos);
    ASSERT_TRUE(pumpUntil([&] { return everyoneAnnounced(phase_initialize); }));

    clearAll();
    // Exactly 40000 ms leaves initialisation running; the next millisecond ends it.
    advanceClock(40000);
    pass();
    EXPECT_EQ(currentPhase(), phase_initialize);
    advanceClock(1);
    pass();
    EXPECT_EQ(currentPhase(), phase_in_game);
    EXPECT_NE(console().find("Server is in game\n"), std::string::npos);
    ASSERT_TRUE(pumpUntil([&] { return everyoneAnnounced(phase_in_game); }));
}

TEST_F(PhasesTest, NewPlayerStopsTheCountdown) {
    startServer("game_type = 0");
    Client& a = join("a");
    Client& b = join("b");
    ASSERT_NO_FATAL_FAILURE(startCountdown(a, b));
    // The check follows join directly, so the countdown must already be stopped by the time join
    // returns.
    join("c");
    EXPECT_FALSE(countdownRunning());
}

// The second spawn notice from a leaves the count at 1, because readiness is kept once per
// address. Spawning starts only when every player is ready. Ready to play is then counted from
// zero, and the player who is last to be ready moves the server into the game.
TEST_F(PhasesTest, AllReadyToSpawnThenToPlay) {
    startServer("game_type = -1");
    Client& a = join("a");
    Client& b = join("b");
    clearAll();
    ASSERT_NO_FATAL_FAILURE(enter(phase_initialize));
    console();
    struct Step {
        Client* who;
        int code;
        const char* line;
        int phase;
    } steps[] = {
        {&a, KSTMP::ntf_ready_to_spawn, "1 of 2 are ready to spawn\n", phase_initialize},
        {&a, KSTMP::ntf_ready_to_spawn, "1 of 2 are ready to spawn\n", phase_initialize},  // once per address
        {&b, KSTMP::ntf_ready_to_spawn, "2 of 2 are ready to spawn\nServer is asking to spawn\n", phase_spawn},
        {&b, KSTMP::ntf_ready_to_play, "1 of 2 are ready to play\n", phase_spawn},
        {&a, KSTMP::ntf_ready_to_play, "2 of 2 are ready to play\nServer is in game\n", phase_in_game},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        step.who->notify(step.code);
        ASSERT_TRUE(pumpUntil([&] { return console().find(step.line) != std::string::npos; }));
        EXPECT_EQ(currentPhase(), step.phase);
    }
    // Since enter cleared the inbox, a must have seen exactly the spawn and in-game announcements,
    // with no repeats.
    ASSERT_TRUE(pumpUntil([&] { return announced(a) == std::vector<uint32_t>{phase_spawn, phase_in_game}; }));
}

// c was already counted ready to spawn, and then it leaves. a's notice must then read 1 of 2, not
// 2 of 2. This shows c's readiness was removed with it, not only the total lowered.
TEST_F(PhasesTest, DepartedPlayerLeavesEveryReadinessList) {
    startServer("game_type = 0");
    Client& a = join("a");
    Client& b = join("b");
    Client& c = join("c");
    clearAll();
    ASSERT_NO_FATAL_FAILURE(enter(phase_initialize));
    c.notify(KSTMP::ntf_ready_to_spawn);
    ASSERT_TRUE(pumpUntil([&] { return console().find("1 of 3 are ready to spawn\n") != std::string::npos; }));
    // The second argument asks the peer to notify the server, so the removal happens without
    // waiting for a time-out.
    c.peer().CloseConnection(c.server(), true);
    ASSERT_TRUE(pumpUntil([&] { return players().size() == 2; }));
    a.notify(KSTMP::ntf_ready_to_spawn);
    ASSERT_TRUE(pumpUntil([&] { return console().find("1 of 2 are ready to spawn\n") != std::string::npos; }));
    EXPECT_EQ(currentPhase(), phase_initialize) << "b is not ready yet";
    b.notify(KSTMP::ntf_ready_to_spawn);
    ASSERT_TRUE(pumpUntil([&] { return currentPhase() == phase_spawn; }));
}

// For the countdown row, c leaving starts the 2000 ms countdown but stays in the lobby. For the
// spawn and play rows it advances the phase at once.
TEST_F(PhasesTest, TheLastUnreadyPlayerLeavingCompletesTheStep) {
    // Three players(); `before` notices from all three, `ready` notices from a and b only; then c
    // leaves and nobody is left to send the notice that would end the wait.
    struct Row {
        const char* what;
        int start;
        std::vector<int> before;
        int ready;
        const char* waiting;
        int phaseAfter;
        const char* line;
    } rows[] = {
        {"countdown", phase_reservations, {}, KSTMP::ntf_ready_to_init, "2 of 3 are ready to initialize\n",
         phase_reservations, "Everybody is ready, Countdown timer is 2000\n"},
        {"spawn", phase_initialize, {}, KSTMP::ntf_ready_to_spawn, "2 of 3 are ready to spawn\n", phase_spawn,
         "Server is asking to spawn\n"},
        {"play", phase_initialize, {KSTMP::ntf_ready_to_spawn}, KSTMP::ntf_ready_to_play,
         "2 of 3 are ready to play\n", phase_in_game, "Server is in game\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a fresh server, and startOver at the end of the loop clears it for the
        // next row.
        startServer("game_type = -1\nwait_for_others_length = 2");
        Client& a = join("a");
        Client& b = join("b");
        Client& c = join("c");
        if (row.start != phase_reservations)
            set_phase(row.start);
        // In the play row, spawn notices from all three first move the server to spawning, so the
        // ready-to-play notices then count.
        for (int code : row.before)
            for (Client* who : {&a, &b, &c})
                who->notify(code);
        a.notify(row.ready);
        b.notify(row.ready);
        ASSERT_TRUE(pumpUntil([&] { return console().find(row.waiting) != std::string::npos; }));
        c.peer().CloseConnection(c.server(), true);
        ASSERT_TRUE(pumpUntil([&] { return players().size() == 2; }));
        EXPECT_NE(console().find(row.line), std::string::npos);
        EXPECT_EQ(currentPhase(), row.phaseAfter);
        // Only the countdown row leaves a timer running; the other rows have already changed
        // phase.
        EXPECT_EQ(countdownRunning(), row.ready == KSTMP::ntf_ready_to_init);
        startOver();
    }
}

TEST_F(PhasesTest, NoticesOfAnotherPhaseDoNotCount) {
    // Three players in phase `start`; `early` sends `code` there, `leavers` leave, then the rest
    // send `then` (0: nothing). No step is skipped and nothing early completes a later step.
    struct Row {
        const char* what;
        int start;
        std::vector<int> early;
        int code;
        std::vector<int> leavers;
        int then;
        int phaseAfter;
    } rows[] = {
        {"spawn notice in the lobby, the others leave", phase_reservations, {2}, KSTMP::ntf_ready_to_spawn, {0, 1},
         0, phase_reservations},
        {"everybody's spawn notice in the lobby", phase_reservations, {0, 1, 2}, KSTMP::ntf_ready_to_spawn, {}, 0,
         phase_reservations},
        {"play notice while initialising, the others leave", phase_initialize, {2}, KSTMP::ntf_ready_to_play,
         {0, 1}, 0, phase_initialize},
        {"everybody's play notice while initialising, then spawn notices", phase_initialize, {0, 1, 2},
         KSTMP::ntf_ready_to_play, {}, KSTMP::ntf_ready_to_spawn, phase_spawn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        startServer("game_type = -1\nwait_for_others_length = 2");
        // The indexes in early and leavers refer to this array: 0 is a, 1 is b, 2 is c.
        Client* all[] = {&join("a"), &join("b"), &join("c")};
        if (row.start != phase_reservations)
            set_phase(row.start);
        for (int who : row.early)
            all[who]->notify(row.code);
        std::string text;
        // Waits until every early notice has been handled, before anyone leaves.
        ASSERT_TRUE(pumpUntil([&] {
            text += console();
            return occurrences(text, " is ready to ") == static_cast<int>(row.early.size());
        }));
        // Leaving after the early notices is the trap. If those notices had been counted, the
        // remaining players would all look ready and the step would complete.
        for (int who : row.leavers)
            all[who]->peer().CloseConnection(all[who]->server(), true);
        ASSERT_TRUE(pumpUntil([&] { return players().size() == 3 - row.leavers.size(); }));
        // In the last row, spawn notices sent after stray play notices must reach spawning only,
        // not the game, so the early play notices cannot have been kept.
        if (row.then != 0) {
            for (Client* who : all)
                who->notify(row.then);
            settle();
        }
        text += console();
        // Each early notice is reported as not counted in the starting phase exactly once.
        EXPECT_EQ(occurrences(text, " is not counted in phase " + std::to_string(row.start) + "\n"),
                  static_cast<int>(row.early.size()))
            << text;
        EXPECT_EQ(currentPhase(), row.phaseAfter);
        // Nobody sends a ready-to-init notice in any row, so no countdown may start.
        EXPECT_FALSE(countdownRunning());
        startOver();
    }
}

TEST_F(PhasesTest, ReadinessNoticesNeverTurnTheBattleBack) {
    startServer("game_type = -1");
    Client& a = join("a");
    Client& b = join("b");
    set_phase(phase_initialize);
    for (Client* who : {&a, &b})
        who->notify(KSTMP::ntf_ready_to_spawn);
    for (Client* who : {&a, &b})
        who->notify(KSTMP::ntf_ready_to_play);
    ASSERT_TRUE(pumpUntil([&] { return currentPhase() == phase_in_game; }));
    Client& late = join("late");  // joined during the battle
    // A player who joined mid-battle and says it is ready to spawn must be reported as not
    // counted, not send the server back to spawning.
    late.notify(KSTMP::ntf_ready_to_spawn);
    const std::string late4 = std::string(late.address().ToString(true)) + ": ready to spawn is not counted in phase 4\n";
    ASSERT_TRUE(pumpUntil([&] { return console().find(late4) != std::string::npos; }));
    EXPECT_EQ(currentPhase(), phase_in_game) << "not back to spawning";

    // In game over, every readiness notice from every client is ignored. b's ready-to-init notice
    // is the last one sent, and the wait ends on its line.
    startTimer(TimerId::gameOver, 10000);
    set_phase(phase_game_over);
    for (int code : {KSTMP::ntf_ready_to_spawn, KSTMP::ntf_ready_to_play, KSTMP::ntf_ready_to_init}) {
        late.notify(code);
        a.notify(code);
        b.notify(code);
    }
    const std::string b5 = std::string(b.address().ToString(true)) + ": ready to initialize is not counted in phase 5\n";
    ASSERT_TRUE(pumpUntil([&] { return console().find(b5) != std::string::npos; }));
    EXPECT_EQ(currentPhase(), phase_game_over);
    EXPECT_FALSE(countdownRunning());
    // The 10000 ms game-over timer leads to quit; 100 ms later the server is back in the lobby.
    advanceClock(10000);
    pass();
    EXPECT_EQ(currentPhase(), phase_quit);
    advanceClock(100);
    pass();
    EXPECT_EQ(currentPhase(), phase_reservations) << "the pause ends as usual";
}

TEST_F(PhasesTest, ReadyToInitOutsideTheLobbyLeavesTheCountdownAlone) {
    startServer("game_type = 0\nwait_for_others_length = 2");
    Client& a = join("a");
    Client& b = join("b");
    ASSERT_NO_FATAL_FAILURE(startCountdown(a, b));
    // 2001 ms fires the 2000 ms countdown; a's later ready-to-init notice in phase 2 must not
    // restart it.
    advanceClock(2001);
    pass();
    ASSERT_EQ(currentPhase(), phase_initialize);
    a.notify(KSTMP::ntf_ready_to_init);
    ASSERT_TRUE(pumpUntil([&] { return console().find(" is not counted in phase 2\n") != std::string::npos; }));
    advanceClock(5000);
    pass();
    KSTMP::GameType g;
    ASSERT_TRUE(askGameType(a, g));
    EXPECT_EQ(+g.countdownRunning, 0);
    // The field holds the configured length in seconds, not a negative remainder wrapped into it.
    EXPECT_EQ(+g.countdown, 2) << "the configured length, not a wrapped negative time";
    EXPECT_FALSE(countdownRunning());
    EXPECT_GE(countdownLeftMs(), 0);
}

TEST_F(PhasesTest, HugeLengthsAreClampedNotWrapped) {
    // Both lengths exceed the int range once converted, so time left and the countdown in ms are
    // both clamped to 2147483647 rather than wrapping.
    startServer("game_type = 2\ngame_length = 40000000\nwait_for_others_length = 3000000");
    EXPECT_EQ(timeLeftSeconds(), 2147483647);
    Client& a = join("a");
    Client& b = join("b");
    ASSERT_NO_FATAL_FAILURE(startCountdown(a, b));
    EXPECT_NE(console().find("Everybody is ready, Countdown timer is 2147483647\n"), std::string::npos);
    KSTMP::GameType g;
    ASSERT_TRUE(askGameType(a, g));
    // The game-type record's countdown field saturates at 65535 instead of wrapping.
    EXPECT_EQ(+g.countdown, 65535) << "the largest the field holds";
    EXPECT_EQ(+g.countdownRunning, 1);
    // A clamped countdown is still far from zero after 100000 ms.
    advanceClock(100000);
    pass();
    EXPECT_EQ(currentPhase(), phase_reservations) << "the countdown does not fire at once";
    set_phase(phase_in_game);
    advanceClock(1001);
    pass();
    EXPECT_EQ(currentPhase(), phase_in_game) << "the battle does not end on its first pass";
    // 1001 ms is one full second, so the clamped time left drops by exactly one.
    EXPECT_EQ(timeLeftSeconds(), 2147483646);
}

TEST_F(PhasesTest, GameOverPassesSilentlyToQuitThenResets) {
    startServer("game_type = 0");
    Client& a = join("a");
    Client& b = join("b");
    a.notify(KSTMP::ntf_ready_to_init);
    // a's readiness is recorded first, so the reset can be seen clearing it.
    ASSERT_TRUE(pumpUntil([&] { return players().at(a.address()).readyToInit == 1; }));
    startTimer(TimerId::gameOver, 10000);
    set_phase(phase_game_over);
    ASSERT_TRUE(pumpUntil([&] { return announced(a).size() == 1 && announced(b).size() == 1; }));
    clearAll();
    console();

    advanceClock(10000);
    pass();
    EXPECT_EQ(currentPhase(), phase_quit);
    // Quit is silent: no announcement reaches the clients and nothing is printed.
    settle(30);
    EXPECT_TRUE(announced(a).empty() && announced(b).empty()) << "phase 6 is not announced";
    EXPECT_EQ(console(), "");

    // Quit lasts 100 ms: 99 ms leaves it in place, and the 100th millisecond ends it.
    advanceClock(99);
    pass();
    EXPECT_EQ(currentPhase(), phase_quit);
    advanceClock(1);
    pass();
    EXPECT_EQ(currentPhase(), phase_reservations);
    const std::string text = console();
    EXPECT_NE(text.find("Reseting the server for a new game\nMatch index is "), std::string::npos) << text;
    EXPECT_NE(text.find("Server is accepting reservations\n"), std::string::npos);
    ASSERT_TRUE(pumpUntil([&] { return everyoneAnnounced(phase_reservations); }));
    // The reset keeps the players but clears their readyToInit and sets every playerFlags entry to
    // 255.
    EXPECT_EQ(players().size(), 2u) << "players stay";
    for (const auto& [address, info] : players()) {
        EXPECT_EQ(+info.readyToInit, 0u);
        for (uint8_t flag : info.playerFlags)
            EXPECT_EQ(flag, 255);
    }
}

TEST_F(PhasesTest, PhaseQuestionsAreAnsweredToTheAskerOnly) {
    startServer();
    Client& a = join("a");
    Client& b = join("b");
    set_phase(phase_spawn);
    // Both must have the broadcast before the answers are counted.
    ASSERT_TRUE(pumpUntil([&] { return announced(a).size() == 1 && announced(b).size() == 1; }));
    KSTMP::ConnectionStatus question;
    // The server answers with its own phase, whatever this field holds.
    question.phase = 4;  // not read
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how == 0 ? "ConnectionStatus" : "phase request");
        clearAll();
        if (how == 0)
            a.send(question);
        else
            a.notify(KSTMP::ntf_phase_request);
        ASSERT_TRUE(pumpUntil([&] { return announced(a) == std::vector<uint32_t>{phase_spawn}; }));
        // Gives a wrongly broadcast answer time to reach b before its inbox is checked.
        settle(20);
        EXPECT_TRUE(announced(b).empty());
    }
}

TEST_F(PhasesTest, IdleClearWaitsWhilePlayersAreIn) {
    // A clan server with a player still in must not clear itself after 60001 ms.
    startServer("clanserver = 1");
    join("a");
    console();
    advanceClock(60001);
    pass();
    EXPECT_EQ(console().find("Clear everything"), std::string::npos);
    EXPECT_EQ(players().size(), 1u);
}

TEST_F(PhasesTest, LobbyBroadcastEveryOneAndAHalfSeconds) {
    startServer();
    Client& a = join("a");
    // Joining sends entries of its own; settling and clearing keeps them out of the count.
    settle(10);
    a.clear();
    // At exactly 1500 ms no broadcast goes out; it fires only once the interval has passed.
    advanceClock(1500);
    pass();
    settle(10);
    EXPECT_EQ(a.count(KSTMP::cmd_player_info), 0);
    advanceClock(1);
    pass();
    ASSERT_TRUE(pumpUntil([&] { return a.count(KSTMP::cmd_player_info) == 1; }));
}

}  // namespace
