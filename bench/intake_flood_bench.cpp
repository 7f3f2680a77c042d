// Intake under a flood: a real portwarden on loopback, two registered players and one client
// that sends 200,000 empty command records as fast as it can. Measures the server's memory
// (VmRSS before, its peak during, VmHWM at the end), how long the other player waits for the
// answer to a phase request (Notifier ntf_phase_request, answered with ConnectionStatus) while
// the flood goes on, how long a client that connects meanwhile waits for the game-type record,
// and when the flooding connection was closed and its player removed. Then bursts of 2,000
// records, below the bound, each followed 50 ms later by the other player's phase request.
// Usage: intake_flood_bench [portwarden executable] [messages]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "net/rak_peer.h"
#include "protocol/records.h"
#include "protocol/text.h"
#include "tests/support/loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kAnswerLimitSeconds = 240;  // the longest wait for one answer
constexpr double kRequestGapSeconds = 0.1;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Client {
    support::LoopbackClient link;
    RakPeerInterface* peer = &link.peer();
    const SystemAddress& server = link.server();
    // Players the server announced as gone, and when this client heard of it.
    std::vector<std::pair<SystemAddress, Clock::time_point>> gone;
    explicit Client(unsigned short port) : link(port) {}
    bool connected() const { return link.connected(); }
    void send(KSTMP::BaseCommand& record) {
        record.target.setFrom(server);
        record.timeStamp = RakNet::GetTime();
        link.send(record);
    }
    // Takes what arrived; returns the record identifiers seen.
    std::vector<int> poll() {
        std::vector<int> ids;
        link.poll([&](std::span<const unsigned char> p) {
            if (p.size() > 5 && p[0] == ID_TIMESTAMP) {
                ids.push_back(p[5]);
                if (p[5] == KSTMP::cmd_player_info && p.size() >= sizeof(KSTMP::PlayerInfo)) {
                    KSTMP::PlayerInfo info;
                    std::memcpy(static_cast<void*>(&info), p.data(), sizeof info);
                    if (!info.joined)
                        gone.emplace_back(info.address.toSystemAddress(), Clock::now());
                }
            }
        });
        return ids;
    }
    // Polls until a record `id` arrives; seconds waited, or -1 after `limit` seconds.
    double waitFor(int id, double limit) {
        const Clock::time_point start = Clock::now();
        while (secondsSince(start) < limit) {
            for (int got : poll())
                if (got == id)
                    return secondsSince(start);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return -1;
    }
    double phaseAnswer(double limit) {
        poll();
        KSTMP::Notifier request;
        request.code = KSTMP::ntf_phase_request;
        send(request);
        return waitFor(KSTMP::cmd_connection_status, limit);
    }
};

void join(Client& c, const char* name) {
    const Clock::time_point start = Clock::now();
    while (!c.connected() && secondsSince(start) < 10) {
        c.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    KSTMP::PlayerInfo info;
    protocol::writeText(info.name, name);
    info.joined = 1;
    c.send(info);
    c.waitFor(KSTMP::cmd_notifier, 10);  // its team
}

std::string seconds(double s) {
    char text[64];
    if (s < 0)
        std::snprintf(text, sizeof text, "none within %.0f s", kAnswerLimitSeconds);
    else
        std::snprintf(text, sizeof text, "%.1f ms", s * 1000);
    return text;
}

}  // namespace

// The flood: `messages` records as fast as one client can send them. True when every request
// was answered.
bool runFlood(const std::string& root, const std::string& executable, long messages) {
    bench::ServerProcess server(root, executable, "    clanserver = 1\n    max_players = 50\n");
    Client player(server.port), flooder(server.port);
    join(player, "player");
    join(flooder, "flooder");
    const SystemAddress flooderAddress = flooder.peer->GetExternalID(flooder.server);
    std::vector<double> idle;
    for (int i = 0; i < 10; ++i)
        idle.push_back(player.phaseAnswer(5));
    std::sort(idle.begin(), idle.end());
    const long rssBefore = bench::statusKb(server.pid, "VmRSS:");
    std::printf("server %s, %ld empty records from one client\n", executable.c_str(), messages);
    std::printf("  before the flood: VmRSS %ld KiB; phase answer median %.3f ms, max %.3f ms\n", rssBefore,
                idle[idle.size() / 2] * 1000, idle.back() * 1000);

    // Memory of the server, sampled while the player asks for the phase again and again.
    std::atomic<bool> sampling{true};
    std::atomic<long> rssPeak{rssBefore};
    std::thread sampler([&] {
        while (sampling.load()) {
            rssPeak.store(std::max(rssPeak.load(), bench::statusKb(server.pid, "VmRSS:")));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    double floodSeconds = 0;
    const Clock::time_point floodStart = Clock::now();
    std::thread flood([&] {
        KSTMP::BaseCommand record(KSTMP::cmd_empty, sizeof(KSTMP::BaseCommand));
        record.target.setFrom(flooder.server);
        for (long i = 0; i < messages; ++i) {
            if (!flooder.peer->Send(reinterpret_cast<const char*>(&record), record.size, HIGH_PRIORITY,
                                    RELIABLE_ORDERED, 0, flooder.server, false))
                break;
            sent.store(i + 1, std::memory_order_relaxed);
        }
        floodSeconds = secondsSince(floodStart);
        flooding.store(false);
    });

    // A client that connects while the flood goes on, on a thread of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Client fresh(server.port);
    double freshAnswer = -1;
    std::thread freshWatch([&] { freshAnswer = fresh.waitFor(KSTMP::cmd_game_type, kAnswerLimitSeconds); });
    std::vector<double> during;
    while (during.empty() || flooding.load() || secondsSince(floodStart) < 3) {
        const Clock::time_point asked = Clock::now();
        const double answer = player.phaseAnswer(kAnswerLimitSeconds);
        during.push_back(answer);
        if (answer < 0 || secondsSince(floodStart) > 2 * kAnswerLimitSeconds)
            break;
        const double rest = kRequestGapSeconds - secondsSince(asked);
        if (rest > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(rest));
    }
    freshWatch.join();
    sampling.store(false);
    sampler.join();
    flood.join();
    double removedAt = -1;
    for (const auto& [address, when] : player.gone)
        if (address == flooderAddress && removedAt < 0)
            removedAt = std::chrono::duration<double>(when - floodStart).count();
    const bool flooderUp = flooder.peer->IsConnected(flooder.server);

    std::vector<double> sorted = during;
    std::sort(sorted.begin(), sorted.end());
    const bool allAnswered = sorted.front() >= 0;
    std::printf("  flood: %ld records sent in %.2f s; flooding connection %s\n", sent.load(), floodSeconds,
                flooderUp ? "still up" : "closed by the server");
    std::printf("  flooding player removed by the server: %s\n",
                removedAt < 0 ? "no" : (seconds(removedAt) + " after the flood began").c_str());
    std::printf("  server memory: VmRSS peak %ld KiB (%+ld KiB), VmHWM %ld KiB\n", rssPeak.load(),
                rssPeak.load() - rssBefore, bench::statusKb(server.pid, "VmHWM:"));
    std::printf("  other player's phase answer during the flood: %zu requests, first %s, median %s, max %s\n",
                during.size(), seconds(during.front()).c_str(),
                allAnswered ? seconds(sorted[sorted.size() / 2]).c_str() : "-",
                allAnswered ? seconds(sorted.back()).c_str() : seconds(-1).c_str());
    std::printf("  a client connecting meanwhile got the game type after %s\n", seconds(freshAnswer).c_str());
    return allAnswered && freshAnswer >= 0;
}

// Bursts below the bound: `burst` records, and just behind them the other player's phase
// request, five times with a pause for the server to catch up. True when every one was answered.
bool runBursts(const std::string& root, const std::string& executable, long burst) {
    bench::ServerProcess server(root, executable, "    clanserver = 1\n    max_players = 50\n");
    Client player(server.port), sender(server.port);
    join(player, "player");
    join(sender, "sender");
    KSTMP::BaseCommand record(KSTMP::cmd_empty, sizeof(KSTMP::BaseCommand));
    record.target.setFrom(sender.server);
    std::vector<double> answers;
    for (int round = 0; round < 5; ++round) {
        for (long i = 0; i < burst; ++i)
            sender.peer->Send(reinterpret_cast<const char*>(&record), record.size, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                              sender.server, false);
        // Long enough for the burst to arrive on loopback, far too short for the loop to take it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answers.push_back(player.phaseAnswer(kAnswerLimitSeconds));
        // The main loop takes about a thousand packets a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(burst * 2));
    }
    std::sort(answers.begin(), answers.end());
    std::printf("  bursts of %ld records from one client: the other player's phase answer median %s, max %s; "
                "sending connection %s\n",
                burst, seconds(answers[answers.size() / 2]).c_str(), seconds(answers.back()).c_str(),
                sender.peer->IsConnected(sender.server) ? "still up" : "closed by the server");
    return answers.front() >= 0;
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string executable = argc > 1 ? argv[1] : PORTWARDEN_EXE;
    const long messages = argc > 2 ? std::atol(argv[2]) : 200000;
    const support::ServerRoot root("pw-flood-bench");  // with the servers' lock folder
    if (root.path.empty())
        return 1;
    const bool flood = runFlood(root.path, executable, messages);
    const bool bursts = runBursts(root.path, executable, 2000);
    return flood && bursts ? 0 : 1;
}
