// Server load: the CPU of an idle portwarden; then a real portwarden with loopback clients (10, 25
// and 50 by default), each sending Coordinates at 10 Hz, and the same load against a baseline
// relay in this program.
//
// Every receiver counts what it gets by sender and sequence number: each record must reach every
// client (its sender included) exactly once, and each run reports the records lost and
// duplicated. Relay latency runs from the sender's send to a receiver's receipt (other receivers
// than the sender), both on this program's monotonic clock, for records sent in the measured
// window. The server's CPU, and its main thread's time per relayed record (receipts in the
// window, the sender's own copy included), are taken from /proc at the window's start and end,
// after the warm-up.
//
// The baseline relay has the server's transport settings (secured connections, occasional
// pings), takes every waiting packet at once and sends each Coordinates to every client, one send
// each, as the server does; it polls the way the clients are polled. Its latency is this
// benchmark's floor, printed with the driver's own timing: how late the sends left their schedule
// and how far apart the polls were. The clients are bare transport peers, all driven from one
// thread that sleeps to absolute deadlines (sends on schedule, polls dithered around --poll-us)
// with a fine timer slack. Run with --help for the arguments.
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "net/rak_peer.h"
#include "protocol/records.h"
#include "tests/support/loopback_client.h"

namespace {

using bench::stopRequested;

// Microseconds of CLOCK_MONOTONIC.
int64_t nowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Sleeps until nowUs() reaches `deadlineUs`, or until a signal arrives.
void sleepUntil(int64_t deadlineUs) {
    const timespec t{time_t(deadlineUs / 1000000), long(deadlineUs % 1000000) * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

// The calling thread's sleeps end within a microsecond of their deadline while this lives,
// rather than up to 50 us late. Threads started meanwhile inherit it: start the peers first.
class FineTimerSlack {
public:
    FineTimerSlack() : previous_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) { prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0); }
    ~FineTimerSlack() {
        if (previous_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
    }
    FineTimerSlack(const FineTimerSlack&) = delete;
    FineTimerSlack& operator=(const FineTimerSlack&) = delete;

private:
    long previous_;
};

// Poll times: `intervalUs` apart on average, each gap drawn evenly from half to one and a half
// of it. Polls on a fixed grid would keep a fixed phase to the sends and to the relay's polls,
// and every record would wait the same part of a gap instead of a fair sample of it.
class PollClock {
public:
    PollClock(int intervalUs, int64_t firstUs, unsigned seed) : intervalUs_(intervalUs), next_(firstUs), random_(seed) {}
    int64_t next() const { return next_; }
    // The poll after the one just made, never in the past.
    void advance() {
        std::uniform_int_distribution<int64_t> gap(intervalUs_ / 2, intervalUs_ + intervalUs_ / 2);
        next_ = std::max(next_ + gap(random_), nowUs());
    }

private:
    int64_t intervalUs_;
    int64_t next_;
    std::minstd_rand random_;
};

struct Options {
    std::vector<int> clients{10, 25, 50};
    double rateHz = 10;
    double seconds = 6;
    double warmup = 1;
    // Above the transport's 200 us: a peer polled more often takes every empty poll as a system
    // call and its network thread holds back, which with 50 peers starves this program's thread.
    int pollUs = 250;
    int baselinePollUs = 0;  // 0: pollUs
    double idleSeconds = 10;
    bool noBaseline = false;
    std::string portwarden = PORTWARDEN_EXE;
    bool json = false;
    bool serviceKeys = false;
    // Knee search: per client count, the highest rate with relay p99 under kneeP99Ms and nothing
    // lost, for the server and the baseline.
    bool knee = false;
    double kneeP99Ms = 10;
    double kneeStartHz = 25;
    double kneeMaxHz = 1000;
    int kneeSteps = 4;
    // A rate holds when most of its trials hold: one late record in one trial is machine noise,
    // not the relay's limit.
    int kneeTrials = 3;
    int kneeRounds = 1;
};

// The status file is checked every pass and the event log written on every event: with
// --service-keys both are on, to measure what they cost.
struct ServerUnderLoad : bench::ServerProcess {
    ServerUnderLoad(const std::string& root, const Options& opt)
        : bench::ServerProcess(root, opt.portwarden,
                               std::string("    clanserver = 1\n    game_type = -1\n    max_players = 50\n"
                                           "    max_ships_per_player = 1\n    game_length = 60\n"
                                           "    wait_for_others_length = 0\n") +
                                   (opt.serviceKeys ? "    event_log = events.log\n    status_file = status.json\n"
                                                    : "")) {}
};

// Voluntary context switches of the main thread: one per pass of the server's loop, which
// sleeps 1 ms each pass.
long mainThreadSleeps(pid_t pid) {
    return bench::statusKb(pid, "voluntary_ctxt_switches:", "task/" + std::to_string(pid) + "/status");
}

bool isCoordinates(std::span<const unsigned char> p) {
    return p.size() == sizeof(KSTMP::Coordinates) && p[5] == KSTMP::cmd_coordinates;
}

// The baseline relay: the server's transport settings; every waiting packet at once, each
// Coordinates to every connected client (its sender included) with one send each; then a pause
// until the next poll.
class BaselineRelay {
public:
    explicit BaselineRelay(int pollUs) : peer_(RakNetworkFactory::GetRakPeerInterface()), pollUs_(pollUs) {
        peer_->InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
        peer_->SetIncomingPassword("", 0);
        SocketDescriptor socket(0, "127.0.0.1");
        // The thread that Startup adds is the transport's network thread.
        const std::vector<pid_t> before = bench::threadsOf(getpid());
        if (peer_->Startup(50, 30, &socket, 1)) {
            for (pid_t t : bench::threadsOf(getpid()))
                if (std::find(before.begin(), before.end(), t) == before.end()) networkTid_ = t;
            peer_->SetMaximumIncomingConnections(50);
            peer_->SetOccasionalPing(true);
            port_ = peer_->GetInternalID().port;
            thread_ = std::thread([this] { run(); });
        }
    }
    ~BaselineRelay() {
        running_.store(false);
        if (thread_.joinable()) thread_.join();
        peer_->Shutdown(100, 0);
        RakNetworkFactory::DestroyRakPeerInterface(peer_);
    }
    BaselineRelay(const BaselineRelay&) = delete;
    BaselineRelay& operator=(const BaselineRelay&) = delete;

    unsigned short port() const { return port_; }
    // The relaying thread, for its CPU time; 0 until it runs.
    pid_t tid() const { return tid_.load(); }
    // Its transport's network thread; 0 when it was not found.
    pid_t networkTid() const { return networkTid_; }

private:
    void run() {
        tid_.store(gettid());
        FineTimerSlack slack;
        SystemAddress clients[64];
        PollClock poll(pollUs_, nowUs(), 2);
        while (running_.load()) {
            while (Packet* p = peer_->Receive()) {
                if (isCoordinates({p->data, p->length})) {
                    unsigned short n = 64;
                    peer_->GetConnectionList(clients, &n);
                    for (unsigned short i = 0; i < n; ++i)
                        peer_->Send(reinterpret_cast<const char*>(p->data), int(p->length), HIGH_PRIORITY,
                                    RELIABLE_ORDERED, 0, clients[i], false);
                }
                peer_->DeallocatePacket(p);
            }
            poll.advance();
            sleepUntil(poll.next());
        }
    }

    RakPeerInterface* peer_;
    int pollUs_;
    unsigned short port_ = 0;
    pid_t networkTid_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

struct Client {
    support::LoopbackClient link;
    int64_t nextSendUs = 0;
    int32_t sent = 0;
    explicit Client(unsigned short port) : link(port) {}
};

template <class R>
void sendTo(Client& c, R& record) {
    record.target.setFrom(c.link.server());
    record.timeStamp = RakNet::GetTime();
    c.link.send(record);
}

// What each receiver got of each sender's records, by sequence number, and when each left.
class Ledger {
public:
    Ledger(int clients, int perSender)
        : clients_(clients), perSender_(perSender), counts_(size_t(clients) * clients * perSender, 0),
          sentUs_(size_t(clients) * perSender, -1) {}

    void sent(int sender, int sequence, int64_t atUs) {
        sentUs_[size_t(sender) * perSender_ + sequence] = atUs;
        ++sentTotal_;
    }
    int64_t sentAt(int sender, int sequence) const { return sentUs_[size_t(sender) * perSender_ + sequence]; }

    // Counts one receipt; how many of that record this receiver has now, 0 for a record that
    // was never sent.
    int receive(int receiver, int32_t sender, int32_t sequence) {
        if (sender < 0 || sender >= clients_ || sequence < 0 || sequence >= perSender_ || sentAt(sender, sequence) < 0) {
            ++stray_;
            return 0;
        }
        uint16_t& n = counts_[(size_t(receiver) * clients_ + sender) * perSender_ + sequence];
        if (n < UINT16_MAX) ++n;
        if (n == 1) ++delivered_;
        else ++duplicated_;
        return n;
    }

    long expected() const { return sentTotal_ * clients_; }
    long delivered() const { return delivered_; }  // distinct records per receiver
    long lost() const { return expected() - delivered_; }
    long duplicated() const { return duplicated_; }
    long stray() const { return stray_; }
    bool complete() const { return delivered_ == expected(); }

private:
    int clients_, perSender_;
    std::vector<uint16_t> counts_;  // [receiver][sender][sequence]
    std::vector<int64_t> sentUs_;   // [sender][sequence], -1: not sent
    long sentTotal_ = 0, delivered_ = 0, duplicated_ = 0, stray_ = 0;
};

struct Summary {
    size_t count = 0;
    double median = 0, p99 = 0, max = 0;
};

Summary summarise(std::vector<double> values) {
    Summary s;
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.p99 = values[values.size() * 99 / 100];
    s.max = values.back();
    return s;
}

// CPU seconds (-1 where unknown) of the whole relay (the server process; the baseline's relaying and network
// threads) and of the thread that relays (the server's main thread; the baseline's relaying one).
struct Usage {
    double process = -1, mainThread = -1;
};
using Sampler = std::function<Usage()>;

struct Run {
    std::string relay;
    int clients = 0;
    bool ready = false;
    long expected = 0, delivered = 0, lost = 0, duplicated = 0, stray = 0;
    Summary latencyMs;        // records sent in the window, receivers other than the sender
    double lastArrivalMs = 0;  // the last receipt after the last send
    // The measured window and what happened in it.
    double windowSeconds = 0;
    long relayed = 0;  // receipts that arrived in it
    Usage before, after;
    double benchSeconds = 0;  // this program's CPU
    Summary sendLateUs;    // how late sends left their schedule
    Summary pollGapUs;     // between the starts of consecutive polls of the clients
    long vmHwmKb = -1, vmRssKb = -1;

    bool ok() const { return ready && lost == 0 && duplicated == 0 && stray == 0; }
    static double percent(double cpuSeconds, double seconds) { return 100.0 * cpuSeconds / seconds; }
    double cpuPercent() const {
        return after.process < 0 || before.process < 0 ? -1 : percent(after.process - before.process, windowSeconds);
    }
    double mainThreadPercent() const {
        return after.mainThread < 0 || before.mainThread < 0 ? -1
                                                             : percent(after.mainThread - before.mainThread, windowSeconds);
    }
    double mainThreadUsPerRecord() const {
        if (after.mainThread < 0 || before.mainThread < 0 || relayed == 0) return -1;
        return 1e6 * (after.mainThread - before.mainThread) / double(relayed);
    }
    double benchPercent() const { return percent(benchSeconds, windowSeconds); }
};

// Connects `count` clients to 127.0.0.1:port, registers them as players (and brings a real
// server into battle), then sends Coordinates from each at the rate: a warm-up, the measured
// window, and a drain until everything arrived (or nothing did for a second).
Run runLoad(const Options& opt, const std::string& relay, unsigned short port, int count, bool realServer,
            const Sampler& sample) {
    Run run;
    run.relay = relay;
    run.clients = count;
    std::deque<Client> clients;
    for (int i = 0; i < count; ++i) clients.emplace_back(port);
    auto pump = [&](auto&& onRecord) {
        for (size_t i = 0; i < clients.size(); ++i)
            clients[i].link.poll([&](std::span<const unsigned char> p) {
                if (p.size() >= 6 && p[0] == ID_TIMESTAMP) onRecord(i, p);
            });
    };
    auto waitUntil = [&](auto&& done, double seconds, auto&& onRecord) {
        const int64_t limit = nowUs() + int64_t(seconds * 1e6);
        while (!done() && !stopRequested() && nowUs() < limit) {
            pump(onRecord);
            sleepUntil(nowUs() + opt.pollUs);
        }
        return done();
    };
    auto ignore = [](size_t, std::span<const unsigned char>) {};
    bool ok = waitUntil(
        [&] { return std::all_of(clients.begin(), clients.end(), [](const Client& c) { return c.link.connected(); }); },
        15, ignore);
    if (ok && realServer) {
        for (size_t i = 0; i < clients.size(); ++i) {
            KSTMP::LogIn login;
            std::snprintf(login.userName, sizeof login.userName, "load%zu", i);
            sendTo(clients[i], login);
            KSTMP::PlayerInfo player;
            std::snprintf(player.name, sizeof player.name, "load%zu", i);
            player.joined = 1;
            sendTo(clients[i], player);
        }
        // Everybody ready to initialize starts the countdown (none here) to phase 2; ready to
        // spawn leads to phase 3, ready to play into battle (phase 4).
        int phase = 0;
        auto watchPhase = [&](size_t i, std::span<const unsigned char> p) {
            if (i == 0 && p.size() >= sizeof(KSTMP::ConnectionStatus) && p[5] == KSTMP::cmd_connection_status) {
                KSTMP::ConnectionStatus s;
                std::memcpy(static_cast<void*>(&s), p.data(), sizeof s);
                phase = int(s.phase);
            }
        };
        waitUntil([] { return false; }, 1, watchPhase);
        const struct {
            int32_t code;
            int phase;
        } steps[] = {{KSTMP::ntf_ready_to_init, 2}, {KSTMP::ntf_ready_to_spawn, 3}, {KSTMP::ntf_ready_to_play, 4}};
        for (const auto& step : steps) {
            for (Client& c : clients) {
                KSTMP::Notifier n;
                n.code = step.code;
                sendTo(c, n);
            }
            ok = ok && waitUntil([&] { return phase == step.phase; }, 15, watchPhase);
        }
        waitUntil([] { return false; }, 1, ignore);  // let the last player lists arrive
    }
    run.ready = ok && !stopRequested();
    if (!run.ready) return run;

    const int64_t periodUs = std::max<int64_t>(1, std::llround(1e6 / opt.rateHz));
    const int64_t start = nowUs() + 1000;
    const int64_t windowStart = start + std::llround(opt.warmup * 1e6);
    const int64_t windowEnd = windowStart + std::llround(opt.seconds * 1e6);
    Ledger ledger(count, int((windowEnd - start) / periodUs) + 1);
    for (int i = 0; i < count; ++i) clients[size_t(i)].nextSendUs = start + int64_t(i) * periodUs / count;

    std::vector<double> latencies, sendLate, pollGaps;
    latencies.reserve(size_t(double(count) * count * opt.rateHz * opt.seconds) + 16);
    int64_t lastArrival = 0, lastSend = 0;
    auto onCoordinates = [&](size_t receiver, std::span<const unsigned char> p) {
        const int64_t at = nowUs();
        if (!isCoordinates(p)) return;
        KSTMP::Coordinates c;
        std::memcpy(static_cast<void*>(&c), p.data(), sizeof c);
        const int copies = ledger.receive(int(receiver), c.coordIndexA, c.coordIndexB);
        if (copies > 0) lastArrival = at;
        if (copies != 1) return;
        if (at >= windowStart && at < windowEnd) ++run.relayed;
        const int64_t sentAt = ledger.sentAt(c.coordIndexA, c.coordIndexB);
        if (size_t(c.coordIndexA) != receiver && sentAt >= windowStart && sentAt < windowEnd)
            latencies.push_back(double(at - sentAt) / 1000.0);
    };

    {
        FineTimerSlack slack;
        bool inWindow = false;
        double benchBefore = 0;
        int64_t windowBegan = 0, lastPoll = -1;
        PollClock poll(opt.pollUs, start, 1);
        sleepUntil(start);
        while (!stopRequested()) {
            const int64_t now = nowUs();
            if (!inWindow && now >= windowStart) {
                inWindow = true;
                windowBegan = now;
                run.before = sample();
                benchBefore = bench::cpuSeconds(getpid());
            }
            for (int i = 0; i < count; ++i) {
                Client& c = clients[size_t(i)];
                while (c.nextSendUs <= now && c.nextSendUs < windowEnd) {
                    KSTMP::Coordinates record;
                    record.shipIndex = int8_t(i);
                    record.position = KSTMP::VC3(float(c.sent), 0, float(i));
                    record.coordIndexA = i;
                    record.coordIndexB = c.sent;
                    const int64_t sentAt = nowUs();
                    ledger.sent(i, c.sent, sentAt);
                    sendTo(c, record);
                    if (inWindow) sendLate.push_back(double(sentAt - c.nextSendUs));
                    lastSend = sentAt;
                    ++c.sent;
                    c.nextSendUs += periodUs;
                }
            }
            if (now >= windowEnd) {
                run.after = sample();
                run.benchSeconds = bench::cpuSeconds(getpid()) - benchBefore;
                run.windowSeconds = double(now - windowBegan) / 1e6;
                break;
            }
            const int64_t pollAt = nowUs();
            if (inWindow && lastPoll >= 0) pollGaps.push_back(double(pollAt - lastPoll));
            lastPoll = pollAt;
            pump(onCoordinates);
            // Wake for the next poll or the next send, whichever comes first.
            if (pollAt >= poll.next()) poll.advance();  // not when only a send was due
            int64_t wake = std::min(poll.next(), inWindow ? windowEnd : windowStart);
            for (const Client& c : clients) wake = std::min(wake, c.nextSendUs);
            sleepUntil(wake);
        }
    }
    if (stopRequested()) return run;

    // Drain: until every receiver has every record and a little longer for duplicates, or
    // until nothing arrived for a second; at most 30 s.
    const int64_t drainLimit = nowUs() + 30 * 1000000;
    int64_t completeSince = -1;
    while (!stopRequested() && nowUs() < drainLimit) {
        pump(onCoordinates);
        const int64_t now = nowUs();
        if (completeSince < 0 && ledger.complete()) completeSince = now;
        if (completeSince >= 0 && now - completeSince > 200000) break;
        if (now - std::max(lastArrival, lastSend) > 1000000) break;
        sleepUntil(now + opt.pollUs);
    }
    run.lastArrivalMs = double(lastArrival - lastSend) / 1000.0;
    run.expected = ledger.expected();
    run.delivered = ledger.delivered();
    run.lost = ledger.lost();
    run.duplicated = ledger.duplicated();
    run.stray = ledger.stray();
    run.latencyMs = summarise(std::move(latencies));
    run.sendLateUs = summarise(std::move(sendLate));
    run.pollGapUs = summarise(std::move(pollGaps));
    return run;
}

double ratio(double a, double b) { return b > 0 && a >= 0 ? a / b : -1; }

void printRun(const Run& r) {
    const char* who = r.relay.c_str();
    if (!r.ready) {
        std::printf("  %-10s clients could not be brought into battle\n", who);
        return;
    }
    std::printf("  %-10s latency median %.3f ms, p99 %.3f ms, max %.3f ms; receipts %ld of %ld: lost %ld, "
                "duplicated %ld, stray %ld; last one %.1f ms after the last send\n",
                who, r.latencyMs.median, r.latencyMs.p99, r.latencyMs.max, r.delivered, r.expected, r.lost,
                r.duplicated, r.stray, r.lastArrivalMs);
    if (r.relay == "portwarden")
        std::printf("  %-10s CPU %.1f%% of a core over the %.1f s window, main thread %.1f%%, %.2f us of it per "
                    "relayed record (%ld relayed); VmRSS %ld KiB, VmHWM %ld KiB\n",
                    who, r.cpuPercent(), r.windowSeconds, r.mainThreadPercent(), r.mainThreadUsPerRecord(), r.relayed,
                    r.vmRssKb, r.vmHwmKb);
    else
        std::printf("  %-10s CPU %.1f%% of a core over the %.1f s window with its network thread, relay thread "
                    "%.1f%% (its polls included), %.2f us of it per relayed record (%ld relayed)\n",
                    who, r.cpuPercent(), r.windowSeconds, r.mainThreadPercent(), r.mainThreadUsPerRecord(), r.relayed);
}

void printComparison(const Run& server, const Run& baseline) {
    if (server.ready && baseline.ready)
        std::printf("  ratio      portwarden / baseline: latency median %.1fx, p99 %.1fx\n",
                    ratio(server.latencyMs.median, baseline.latencyMs.median),
                    ratio(server.latencyMs.p99, baseline.latencyMs.p99));
    if (baseline.ready)
        std::printf("  floor      this benchmark (baseline relay): median %.3f ms, p99 %.3f ms; its sends left "
                    "p99 %.0f us (max %.0f us) late, its polls %.0f us apart (p99 %.0f us); it used %.0f%% of a "
                    "core\n",
                    baseline.latencyMs.median, baseline.latencyMs.p99, baseline.sendLateUs.p99, baseline.sendLateUs.max,
                    baseline.pollGapUs.median, baseline.pollGapUs.p99, baseline.benchPercent());
}

// JSON numbers; unknown (negative) figures as null.
std::string number(double v, int decimals = 3) {
    if (v < 0 || !std::isfinite(v)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string json(const Summary& s) {
    return "{\"samples\": " + std::to_string(s.count) + ", \"median\": " + number(s.median) +
           ", \"p99\": " + number(s.p99) + ", \"max\": " + number(s.max) + "}";
}

std::string json(const Run& r) {
    return "{\"relay\": \"" + r.relay + "\", \"clients\": " + std::to_string(r.clients) +
           ", \"ready\": " + (r.ready ? "true" : "false") + ", \"expected\": " + std::to_string(r.expected) +
           ", \"delivered\": " + std::to_string(r.delivered) + ", \"lost\": " + std::to_string(r.lost) +
           ", \"duplicated\": " + std::to_string(r.duplicated) + ", \"stray\": " + std::to_string(r.stray) +
           ", \"latency_ms\": " + json(r.latencyMs) + ", \"last_arrival_ms\": " + number(r.lastArrivalMs) +
           ", \"window_s\": " + number(r.windowSeconds) + ", \"relayed\": " + std::to_string(r.relayed) +
           ", \"cpu_percent\": " + number(r.cpuPercent(), 2) +
           ", \"main_thread_percent\": " + number(r.mainThreadPercent(), 2) +
           ", \"main_thread_us_per_record\": " + number(r.mainThreadUsPerRecord()) +
           ", \"vmrss_kib\": " + number(double(r.vmRssKb), 0) + ", \"vmhwm_kib\": " + number(double(r.vmHwmKb), 0) +
           ", \"bench_cpu_percent\": " + number(r.benchPercent(), 2) + ", \"send_late_us\": " + json(r.sendLateUs) +
           ", \"poll_gap_us\": " + json(r.pollGapUs) + "}";
}

// Keeps the idle server's figures; false when it did not start.
struct Idle {
    bool measured = false;
    double seconds = 0, cpuPercent = 0, passesPerSecond = 0;
    long vmHwmKb = -1;
};

Idle measureIdle(const std::string& root, const Options& opt) {
    Idle idle;
    ServerUnderLoad server(root, opt);
    if (!server.ready()) return idle;
    sleepUntil(nowUs() + 1000000);
    const double before = bench::threadsCpuSeconds(server.pid);
    const long passesBefore = mainThreadSleeps(server.pid);
    const int64_t t0 = nowUs(), end = t0 + std::llround(opt.idleSeconds * 1e6);
    while (!stopRequested() && nowUs() < end) sleepUntil(std::min(end, nowUs() + 100000));
    if (stopRequested()) return idle;
    idle.seconds = double(nowUs() - t0) / 1e6;
    idle.cpuPercent = Run::percent(bench::threadsCpuSeconds(server.pid) - before, idle.seconds);
    idle.passesPerSecond = double(mainThreadSleeps(server.pid) - passesBefore) / idle.seconds;
    idle.vmHwmKb = bench::statusKb(server.pid, "VmHWM:");
    idle.measured = true;
    return idle;
}

// One load at `rateHz` against a fresh server, or against a baseline relay.
Run loadAt(const std::string& root, Options opt, double rateHz, int count, bool realServer) {
    opt.rateHz = rateHz;
    Run notReady;
    notReady.relay = realServer ? "portwarden" : "baseline";
    notReady.clients = count;
    if (realServer) {
        ServerUnderLoad server(root, opt);
        if (!server.ready()) return notReady;
        const pid_t pid = server.pid;
        Run r = runLoad(opt, "portwarden", server.port, count, true,
                        [pid] { return Usage{bench::threadsCpuSeconds(pid), bench::cpuSeconds(pid, pid)}; });
        r.vmRssKb = bench::statusKb(pid, "VmRSS:");
        r.vmHwmKb = bench::statusKb(pid, "VmHWM:");
        return r;
    }
    BaselineRelay relay(opt.baselinePollUs > 0 ? opt.baselinePollUs : opt.pollUs);
    if (relay.port() == 0) return notReady;
    return runLoad(opt, "baseline", relay.port(), count, false,
                   [&relay] {
                       const double relaying = bench::cpuSeconds(getpid(), relay.tid());
                       const double network = relay.networkTid() > 0 ? bench::cpuSeconds(getpid(), relay.networkTid()) : -1;
                       return Usage{relaying < 0 || network < 0 ? -1 : relaying + network, relaying};
                   });
}

struct Knee {
    double rateHz = 0;  // 0: not even the starting rate held
    Run run;            // the trial with the median p99 at that rate
    int loads = 0;      // loads run by the search
};

bool holds(const Options& opt, const Run& r) {
    return r.ok() && r.latencyMs.count > 0 && r.latencyMs.p99 < opt.kneeP99Ms;
}

struct Verdict {
    bool held = false;
    Run run;  // the trial with the median p99
};

// Runs trials at `rateHz` until most of kneeTrials hold or most fail.
Verdict trialsAt(const std::string& root, const Options& opt, double rateHz, int count, bool realServer, int& loads) {
    const int needed = opt.kneeTrials / 2 + 1;
    int held = 0, failed = 0;
    std::vector<Run> runs;
    while (held < needed && failed < needed && !stopRequested()) {
        runs.push_back(loadAt(root, opt, rateHz, count, realServer));
        ++loads;
        (holds(opt, runs.back()) ? held : failed)++;
    }
    Verdict v;
    v.held = held >= needed;
    if (runs.empty()) return v;
    // A run that never got going has no latency: it sorts last.
    auto p99 = [](const Run& r) { return r.latencyMs.count > 0 ? r.latencyMs.p99 : INFINITY; };
    std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return p99(a) < p99(b); });
    v.run = runs[runs.size() / 2];
    return v;
}

// From kneeStartHz, doubles the rate while the load holds (p99 under the limit, nothing lost),
// or halves it until it holds (down to 1 Hz); then halves the gap between the highest rate that
// held and the lowest that failed kneeSteps times, geometrically. Each rate is decided by
// trials.
Knee findKnee(const std::string& root, const Options& opt, int count, bool realServer) {
    Knee knee;
    double failed = 0;
    auto tryRate = [&](double rate) {
        Verdict v = trialsAt(root, opt, rate, count, realServer, knee.loads);
        if (v.held) {
            knee.rateHz = rate;
            knee.run = std::move(v.run);
        } else {
            failed = rate;
        }
        return v.held;
    };
    for (double rate = opt.kneeStartHz; rate <= opt.kneeMaxHz && !stopRequested(); rate *= 2)
        if (!tryRate(rate)) break;
    for (double rate = opt.kneeStartHz / 2; knee.rateHz == 0 && rate >= 1 && !stopRequested(); rate /= 2)
        tryRate(rate);
    for (int step = 0; step < opt.kneeSteps && failed > 0 && knee.rateHz > 0 && !stopRequested(); ++step)
        tryRate(std::sqrt(knee.rateHz * failed));
    return knee;
}

// CPU microseconds of the relay per relayed record (its receipts in the window): the whole
// server process, or the baseline's relaying and network threads.
double cpuUsPerRecord(const Run& r) {
    if (r.relayed == 0) return -1;
    if (r.after.process >= 0 && r.before.process >= 0) return 1e6 * (r.after.process - r.before.process) / double(r.relayed);
    return r.mainThreadUsPerRecord();
}

void printKnee(int count, const char* relay, const Knee& k) {
    const Run& r = k.run;
    std::printf("%7d  %-10s %9.1f %12.0f %12.0f %10.3f %10.3f %12.2f %6d\n", count, relay, k.rateHz, count * k.rateHz,
                double(count) * count * k.rateHz, r.latencyMs.median, r.latencyMs.p99, cpuUsPerRecord(r), k.loads);
}

double medianOf(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int runKnees(const Options& opt) {
    support::ServerRoot root("pw-load-bench");
    if (root.path.empty()) return 1;
    std::printf("knee: the highest rate per client with relay p99 < %g ms and nothing lost (%g s windows, "
                "search from %g Hz, %d halving steps, a rate holds when %d of %d trials hold; %d round%s)\n",
                opt.kneeP99Ms, opt.seconds, opt.kneeStartHz, opt.kneeSteps, opt.kneeTrials / 2 + 1, opt.kneeTrials,
                opt.kneeRounds, opt.kneeRounds == 1 ? "" : "s");
    std::printf("(CPU us/send: the whole server process; for the baseline, its relaying and network threads)\n");
    int failures = 0;
    // Per client count: each round's knees and the ratio taken within the round.
    std::vector<std::vector<double>> serverKnees(opt.clients.size()), baselineKnees(opt.clients.size()),
        ratios(opt.clients.size());
    for (int round = 1; round <= opt.kneeRounds && !stopRequested(); ++round) {
        if (opt.kneeRounds > 1) std::printf("round %d\n", round);
        std::printf("%7s  %-10s %9s %12s %12s %10s %10s %12s %6s\n", "clients", "relay", "knee Hz", "records/s in",
                    "sends/s out", "median ms", "p99 ms", "CPU us/send", "loads");
        for (size_t i = 0; i < opt.clients.size(); ++i) {
            const int count = opt.clients[i];
            const Knee server = findKnee(root.path, opt, count, true);
            const Knee baseline = opt.noBaseline ? Knee{} : findKnee(root.path, opt, count, false);
            if (stopRequested()) break;
            printKnee(count, "portwarden", server);
            serverKnees[i].push_back(server.rateHz);
            failures += server.rateHz == 0;
            if (opt.noBaseline) continue;
            printKnee(count, "baseline", baseline);
            baselineKnees[i].push_back(baseline.rateHz);
            ratios[i].push_back(ratio(server.rateHz, baseline.rateHz));
            std::printf("%7d  ratio      %9.2f (portwarden knee / baseline knee)\n", count, ratios[i].back());
        }
    }
    if (opt.kneeRounds > 1 && !stopRequested()) {
        std::printf("over %d rounds (median, lowest, highest)\n", opt.kneeRounds);
        for (size_t i = 0; i < opt.clients.size(); ++i) {
            auto line = [&](const char* what, const std::vector<double>& v, const char* unit) {
                if (v.empty()) return;
                std::printf("%7d  %-10s %9.2f %9.2f %9.2f %s\n", opt.clients[i], what, medianOf(v),
                            *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), unit);
            };
            line("portwarden", serverKnees[i], "Hz");
            line("baseline", baselineKnees[i], "Hz");
            line("ratio", ratios[i], "(knee ratio within each round)");
        }
    }
    return failures ? 1 : 0;
}

int runBenchmark(const Options& opt) {
    support::ServerRoot root("pw-load-bench");  // also the servers' lock folder; removed at the end
    if (root.path.empty()) return 1;
    int failures = 0;
    std::vector<Run> runs;
    Idle idle;

    if (opt.idleSeconds > 0) {
        idle = measureIdle(root.path, opt);
        failures += !idle.measured && !stopRequested();
        if (idle.measured && !opt.json)
            std::printf("idle server: %.2f%% of a core over %.1f s (goal < 2%%), main loop %.0f passes/s, "
                        "VmHWM %ld KiB\n",
                        idle.cpuPercent, idle.seconds, idle.passesPerSecond, idle.vmHwmKb);
    }

    for (int count : opt.clients) {
        if (stopRequested()) break;
        if (!opt.json)
            std::printf("%d clients, Coordinates at %g Hz each, %g s warm-up, %g s measured, polls every %d us:\n",
                        count, opt.rateHz, opt.warmup, opt.seconds, opt.pollUs);
        Run r = loadAt(root.path, opt, opt.rateHz, count, true);
        if (stopRequested()) break;
        if (!opt.json) printRun(r);
        failures += !r.ok();
        runs.push_back(r);
        if (opt.noBaseline) continue;
        Run b = loadAt(root.path, opt, opt.rateHz, count, false);
        if (stopRequested()) break;
        if (!opt.json) {
            printRun(b);
            printComparison(runs.back(), b);
        }
        failures += !b.ok();
        runs.push_back(b);
    }

    if (opt.json && !stopRequested()) {
        std::string text = "{\"rate_hz\": " + number(opt.rateHz) + ", \"warmup_s\": " + number(opt.warmup) +
                           ", \"seconds\": " + number(opt.seconds) + ", \"poll_us\": " + std::to_string(opt.pollUs);
        if (idle.measured)
            text += ", \"idle\": {\"seconds\": " + number(idle.seconds) + ", \"cpu_percent\": " +
                    number(idle.cpuPercent) + ", \"main_loop_passes_per_s\": " + number(idle.passesPerSecond, 0) +
                    ", \"vmhwm_kib\": " + number(double(idle.vmHwmKb), 0) + "}";
        text += ", \"runs\": [";
        for (size_t i = 0; i < runs.size(); ++i) text += (i ? ",\n  " : "\n  ") + json(runs[i]);
        text += "], \"failures\": " + std::to_string(failures) + "}\n";
        std::fputs(text.c_str(), stdout);
    }
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    CLI::App app{"Relay latency, delivery, CPU and memory of a running portwarden under loopback clients that "
                 "send Coordinates, beside a baseline relay in this program."};
    app.option_defaults()->always_capture_default();
    app.add_option("--clients", opt.clients, "client counts, one run each")
        ->delimiter(',')
        ->check(CLI::Range(1, 50));
    app.add_option("--rate", opt.rateHz, "Coordinates a second from each client")->check(CLI::Range(0.1, 1000.0));
    app.add_option("--seconds", opt.seconds, "length of the measured window")->check(CLI::PositiveNumber);
    app.add_option("--warmup", opt.warmup, "seconds of load before the window")->check(CLI::NonNegativeNumber);
    app.add_option("--poll-us", opt.pollUs, "microseconds between polls of the clients and of the baseline relay")
        ->check(CLI::Range(1, 100000));
    app.add_option("--baseline-poll-us", opt.baselinePollUs,
                   "microseconds between the baseline relay's polls (0: --poll-us); 1000 gives it the server's cadence")
        ->check(CLI::Range(0, 100000));
    app.add_option("--idle-seconds", opt.idleSeconds, "idle server measurement, 0 to skip")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--no-baseline", opt.noBaseline, "skip the baseline relay (and the floor)");
    app.add_option("--portwarden", opt.portwarden, "the server executable")->check(CLI::ExistingFile);
    app.add_flag("--service-keys", opt.serviceKeys, "run the server with its event log and status file on");
    app.add_flag("--json", opt.json, "print one JSON document at the end instead of text");
    app.add_flag("--knee", opt.knee, "find each client count's knee instead of one load at --rate");
    app.add_option("--knee-p99-ms", opt.kneeP99Ms, "relay p99 that a load must stay under")->check(CLI::PositiveNumber);
    app.add_option("--knee-start", opt.kneeStartHz, "first rate of the knee search")->check(CLI::Range(0.1, 1000.0));
    app.add_option("--knee-max", opt.kneeMaxHz, "highest rate the knee search tries")->check(CLI::Range(0.1, 1000.0));
    app.add_option("--knee-steps", opt.kneeSteps, "halving steps after the first failing rate")->check(CLI::Range(0, 10));
    app.add_option("--knee-trials", opt.kneeTrials, "trials per rate; a rate holds when most of them hold")
        ->check(CLI::Range(1, 9));
    app.add_option("--knee-rounds", opt.kneeRounds, "knee searches of every client count, one after another")
        ->check(CLI::Range(1, 20));
    CLI11_PARSE(app, argc, argv);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::catchStopSignals();
    int status = 1;
    try {
        status = opt.knee ? runKnees(opt) : runBenchmark(opt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "server_load_bench: %s\n", e.what());
    }
    // Every server was stopped on the way out of runBenchmark.
    bench::endBySignalIfStopped();
    return status;
}
