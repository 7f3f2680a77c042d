/*
 * Runs the real server inside the test process, one main-loop pass at a time, from a temporary
 * folder whose console.txt captures standard output, with time taken from an atomic test clock
 * instead of the system. begin() installs the clock, holds console input, sets the lock folder,
 * makes the folder and starts the capture; end() undoes this in reverse and must run before the
 * next begin(). start() writes serverconfig.txt and tries port candidates through tryStart().
 * Loopback clients are polled after each pass, and traffic() compares their message counts with
 * the server's peer to judge when everything has arrived.
 */
#include "tests/support/server_harness.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/clock.h"
#include "platform/console_system.h"
#include "protocol/text.h"
#include "server/core/server_process.h"
#include "tests/support/console_redirect.h"
#include "tests/support/ports.h"
#include "tests/support/this_process.h"
#include "tests/support/wait.h"

// Server internals the harness reaches past server_process.h: the server's transport peer, read
// for its traffic figures only, and the engine log, closed so that the next server opens its own.
#include "server/config/engine_log.h"
#include "server/send/peer.h"

namespace support {

namespace {

// Read only while `started`; traffic() and waitDelivered() ask it for per-address statistics.
RakPeerInterface* serverPeer() { return rakPeer; }
void closeEngineLog() { EngineLog::instance().close(); }

// begin() resets the clock to this value, so each harness starts at the same tick.
constexpr uint32_t clockStart = 5000000;
std::atomic<uint32_t> fakeTicks{clockStart};
uint32_t fakeTickSource() { return fakeTicks.load(); }
// Installed only around serverStartupIn, so a failing start-up's pause returns at once.
void noSleep(uint32_t) {}

// The console file from byte `from` on.
std::string readFrom(const std::string& path, size_t from) {
    // A file that cannot be opened gives an empty string, as does a start at or past its end.
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Lock files of this process stay in a folder of its own (the server reads the variable once),
// removed when the process ends.
void useOwnLockFolder() {
    // Static, so the folder lives until the process ends; the environment variable is set only on
    // the first call, because the server reads it once.
    static const TempFolder locks("pw-server-test-locks");
    static const bool done = [] {
        if (locks.path().empty())
            std::abort();
        setEnvironment("PORTWARDEN_LOCK_DIR", locks.genericPath());
        return true;
    }();
    (void)done;
}

// Latches on the first unhooked failure and is never cleared, so every later harness end also
// prints its console.
bool failedWithoutHook = false;
HarnessHooks hooks;

void reportFailure(const std::string& message) {
    if (hooks.fail) {
        hooks.fail(message);
        return;
    }
    std::fprintf(stderr, "server harness: %s\n", message.c_str());
    failedWithoutHook = true;
}

bool testFailed() { return hooks.failed ? hooks.failed() : failedWithoutHook; }

}  // namespace

void setHarnessHooks(const HarnessHooks& given) { hooks = given; }

void setClock(uint32_t ms) { fakeTicks.store(ms); }
void advanceClock(uint32_t ms) { fakeTicks.fetch_add(ms); }
uint32_t clockNow() { return fakeTicks.load(); }

// Waits up to five seconds, polling with no pause, and goes on even if the input never shows up.
void typeLine(const std::string& line) {
    writeConsoleInput(line + "\n");
    // Where a thread of the platform reads the input (Windows), the next pass sees the line once
    // that thread has taken it.
    waitUntil([] { return platform::native::standardInputState() != platform::native::InputState::Empty; },
              std::chrono::seconds(5), std::chrono::milliseconds(0));
}

int occurrences(const std::string& text, const std::string& needle) {
    // Matches do not overlap: "aaaa" with "aa" counts 2, because each search resumes after the
    // previous match.
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

ServerHarness::ServerHarness(ConsoleOutput output) : output_(output) { begin(); }

ServerHarness::~ServerHarness() { end(); }

void ServerHarness::begin() {
    // The tick source goes in before anything that could read the time.
    platform::setTickSource(&fakeTickSource);
    setClock(clockStart);
    holdConsoleInput();
    useOwnLockFolder();
    // Written as the system writes paths, as the server's own folder is ('\\' on Windows).
    folder_ = std::make_unique<TempFolder>("pw-server-test");
    root = folder_->path();
    if (root.empty())
        std::abort();
    folder = (std::filesystem::path(root) / "srv").string();
    std::filesystem::create_directories(folder + "/logins");
    // end() returns here, because the server may change the current directory.
    originalDirectory = std::filesystem::current_path().string();

    // Without a working capture console() would read nothing, so the run aborts.
    if (!(output_ == ConsoleOutput::kept ? captureStandardOutput(root + "/console.txt") : discardStandardOutput()))
        std::abort();
    capturing = true;
    consoleOffset = 0;
}

void ServerHarness::end() {
    if (!capturing)
        return;
    // Clients go before the server, so their peers shut down while the server's transport still
    // exists.
    clients.clear();
    stop();
    closeEngineLog();
    restoreStandardOutput();
    capturing = false;
    // Prints the whole file from byte 0, not only what console() has not yet returned.
    if (output_ == ConsoleOutput::kept && testFailed()) {
        const std::string text = readFrom(root + "/console.txt", 0);
        std::fprintf(stderr, "---- server console ----\n%s\n---- end of console ----\n", text.c_str());
    }
    platform::setTickSource(nullptr);
    std::filesystem::current_path(originalDirectory);
    folder_.reset();
}

void ServerHarness::startOver() {
    end();
    begin();
}

bool ServerHarness::tryStart(unsigned short candidate, const std::string& settings, const std::string& extra) {
    // Rewritten on each candidate, so only the last attempted port remains in the file.
    writeFile(folder + "/serverconfig.txt", "ServerConfig\n{\n    port = " + std::to_string(candidate) + "\n" + settings +
                                                 "\n}\n" + extra + "\n");
    // A start-up that fails pauses before it returns; here it returns at once.
    platform::setSleepHook(&noSleep);
    const int status = serverStartupIn(folder, programFileName("portwarden"));
    platform::setSleepHook(nullptr);
    // -1 means the server is up and its loop is ready for pass().
    if (status == -1) {
        port = candidate;
        started = true;
        loopEnded = false;
        return true;
    }
    // Status 1 means the start got far enough to hold its peer and folder lock, which shutdown
    // releases; other failures leave nothing to undo.
    if (status == 1)
        serverShutdown();  // the peer and the folder lock of the failed start
    // Flushes first so the failed start's lines are in the file, then skips past them so console()
    // never returns them.
    std::fflush(stdout);
    consoleOffset += readFrom(root + "/console.txt", consoleOffset).size();
    return false;
}

bool ServerHarness::start(const std::string& settings, const std::string& extra) {
    // Each false from tryStart tries another candidate; a result of 0 counts as no start.
    return withFreePort([&](unsigned short candidate) { return tryStart(candidate, settings, extra); }) != 0;
}

bool ServerHarness::start(const ServerFiles& files) {
    std::string settings = "clanserver = 1\nmax_ships_per_player = 4\nmax_players = 8\n";
    if (!files.buoyFile.empty()) {
        writeFile(folder + "/buoys.txt", files.buoyFile);
        // Written with `folder`'s system separators, as the server's own paths are.
        settings += "buoy_file = " + folder + "/buoys.txt\n";
    }
    if (!files.startFile.empty()) {
        writeFile(folder + "/starts.txt", files.startFile);
        settings += "start_file = " + folder + "/starts.txt\n";
    }
    return start(settings + files.config);
}

void ServerHarness::stop() {
    if (started)
        serverShutdown();
    started = false;
    loopEnded = false;
}

bool ServerHarness::pass() {
    bool more = false;
    // After serverPass returns false the loop is never called again until a new start; clients are
    // still polled.
    if (started && !loopEnded) {
        more = serverPass();
        loopEnded = !more;
    }
    for (auto& client : clients)
        client->poll();
    return more;
}

bool ServerHarness::pumpUntil(const std::function<bool()>& done) {
    // pass() is the wait's step, run with no pause between checks.
    return support::waitUntil(done, std::chrono::seconds(5), std::chrono::milliseconds(0), [&] { return pass(); });
}

std::vector<uint64_t> ServerHarness::traffic() {
    // Four numbers per client: sent by the client, received by the server from it, sent by the
    // server to it, received by the client. For example, 3,2,5,5 means one client message has not
    // yet reached the server.
    std::vector<uint64_t> counts;
    RakPeerInterface* server = started ? serverPeer() : nullptr;
    for (auto& client : clients) {
        const RakNetStatistics* near = client->peer().GetStatistics(client->server());
        const uint64_t sent = near ? near->messagesSent : 0, received = near ? near->messagesReceived : 0;
        const RakNetStatistics* far = near && server ? server->GetStatistics(client->address()) : nullptr;
        // Without statistics on either side the client counts as four zeros, which atRest() takes
        // as at rest.
        if (!far) {
            counts.insert(counts.end(), {0, 0, 0, 0});
            continue;
        }
        counts.insert(counts.end(), {sent, far->messagesReceived, far->messagesSent, received});
    }
    return counts;
}

bool ServerHarness::atRest() {
    const std::vector<uint64_t> counts = traffic();
    // Steps through complete groups of four only.
    for (size_t i = 0; i + 3 < counts.size(); i += 4)
        if (counts[i] != counts[i + 1] || counts[i + 2] != counts[i + 3])
            return false;
    return true;
}

void ServerHarness::settle(int passes) {
    std::vector<uint64_t> last = traffic();
    int quiet = 0;
    // `quiet` counts consecutive passes whose counts matched the previous pass and were at rest;
    // any change resets it to 0. After ten seconds it gives up without reporting.
    support::waitUntil([&] { return quiet >= passes; }, std::chrono::seconds(10), std::chrono::milliseconds(0), [&] {
        pass();
        const std::vector<uint64_t> now = traffic();
        quiet = now == last && atRest() ? quiet + 1 : 0;
        last = now;
        return true;
    });
}

void ServerHarness::advance(uint32_t ms) {
    advanceClock(ms);
    pass();
}

bool ServerHarness::waitUntil(const std::function<bool()>& done) {
    // Runs no pass, so only work done outside the main loop, such as the transport's own threads,
    // can make done() true.
    return support::waitUntil(done, std::chrono::seconds(10));
}

bool ServerHarness::waitDelivered(const Client& client) {
    return waitUntil([&] {
        const RakNetStatistics* near = client.peer().GetStatistics(client.server());
        const uint64_t sent = near ? near->messagesSent : 0;
        const RakNetStatistics* far = started ? serverPeer()->GetStatistics(client.address()) : nullptr;
        // Compares against the client's sent count at each check, so messages sent meanwhile must
        // arrive too.
        return far && far->messagesReceived == sent;
    });
}

Client& ServerHarness::addClient(unsigned short localPort) {
    // Uses the harness's current `port`, so the server must have started first.
    clients.push_back(std::make_unique<Client>(port, clientKind, localPort));
    return *clients.back();
}

Client& ServerHarness::connect() {
    Client& client = addClient();
    // Reports a failure but still returns the client, so the caller continues.
    if (!pumpUntil([&] { return client.connected() && client.count(KSTMP::cmd_game_type) > 0; }))
        reportFailure("client did not connect");
    return client;
}

void ServerHarness::drop(Client& client) {
    // Destroys the client; the reference passed in dangles afterwards.
    std::erase_if(clients, [&](const std::unique_ptr<Client>& held) { return held.get() == &client; });
}

int ServerHarness::logIn(Client& client, const std::string& user, const std::string& password) {
    // Counting earlier verdicts first keeps an older login result from being taken as this one's
    // answer.
    const size_t before = client.notices(KSTMP::ntf_login_result).size();
    KSTMP::LogIn login;
    protocol::writeText(login.userName, user);
    protocol::writeText(login.password, password);
    client.send(login);
    if (!pumpUntil([&] { return client.notices(KSTMP::ntf_login_result).size() > before; }))
        return 0;
    return client.notices(KSTMP::ntf_login_result).back().param;
}

Client& ServerHarness::join(const std::string& name, const std::string& password) {
    Client& client = connect();
    const int verdict = logIn(client, name, password);
    // Only verdicts 1 and 2 count as admitted here.
    if (verdict != 1 && verdict != 2)
        reportFailure(name + " was not admitted: verdict " + std::to_string(verdict));
    KSTMP::PlayerInfo info;
    protocol::writeText(info.name, name);
    client.send(info);
    if (!pumpUntil([&] { return !client.notices(KSTMP::ntf_team_id).empty(); }))
        reportFailure(name + " got no team");
    return client;
}

bool ServerHarness::registerShip(Client& client, int ownerShipIndex, int team, int shipClass, KSTMP::VC3 position) {
    const size_t before = client.count<KSTMP::ShipInfo>();
    client.sendShip(ownerShipIndex, team, shipClass, position);
    return pumpUntil([&] { return client.count<KSTMP::ShipInfo>() > before; });
}

bool ServerHarness::askGameType(Client& client, KSTMP::GameType& answer) {
    // Clearing first makes a count of exactly 1 mean this request's answer.
    client.clear();
    client.notify(KSTMP::ntf_game_modes_request);
    if (!pumpUntil([&] { return client.count(KSTMP::cmd_game_type) == 1; }))
        return false;
    answer = client.records(KSTMP::cmd_game_type).front().as<KSTMP::GameType>();
    return true;
}

std::string ServerHarness::console() {
    std::fflush(stdout);
    const std::string text = readFrom(root + "/console.txt", consoleOffset);
    // Moves the offset past what was read, so the next call returns only newer text.
    consoleOffset += text.size();
    return text;
}

bool startBattle(ServerHarness& server, const std::function<void()>& registerShips) {
    // True once every client's last announced phase is `phase`; a client with no phases fails the
    // check.
    auto everyoneHeard = [&](uint32_t phase) {
        return server.pumpUntil([&] {
            for (auto& client : server.clients)
                if (client->phases().empty() || client->phases().back() != phase)
                    return false;
            return true;
        });
    };
    auto everyoneSays = [&](int code) {
        for (auto& client : server.clients)
            client->notify(code);
    };
    everyoneSays(KSTMP::ntf_ready_to_init);
    // Lets the ready notices reach the server before the clock moves past the countdown.
    server.settle(20);
    server.advance(2001);  // the countdown
    bool reached = everyoneHeard(announcedInitialize);
    registerShips();
    server.settle(20);
    everyoneSays(KSTMP::ntf_ready_to_spawn);
    // Each later phase is still driven after an earlier one failed; `reached` carries that failure
    // into the result.
    reached = everyoneHeard(announcedSpawn) && reached;
    everyoneSays(KSTMP::ntf_ready_to_play);
    return everyoneHeard(announcedInGame) && reached;
}

}  // namespace support
