#include "tests/support/server_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/clock.h"
#include "protocol/text.h"
#include "server/core/server_process.h"
#include "tests/support/ports.h"

// Server internals the harness reaches past server_process.h: the server's transport peer, read
// for its traffic figures only, and the engine log, closed so that the next server opens its own.
#include "server/config/engine_log.h"
#include "server/send/peer.h"

namespace support {

namespace {

RakPeerInterface* serverPeer() { return rakPeer; }
void closeEngineLog() { EngineLog::instance().close(); }

constexpr uint32_t clockStart = 5000000;
std::atomic<uint32_t> fakeTicks{clockStart};
uint32_t fakeTickSource() { return fakeTicks.load(); }
void noSleep(uint32_t) {}

int consoleInputFd = -1;

// The server reads its console from fd 0: a pipe that stays open for the whole process.
void ensureConsoleInput() {
    if (consoleInputFd >= 0)
        return;
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    dup2(fds[0], 0);
    close(fds[0]);
    consoleInputFd = fds[1];
}

std::string readAll(int fd, size_t from) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(from + text.size()));
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Lock files of this process stay in a folder of its own (the server reads the variable once).
void useOwnLockFolder() {
    static const bool done = [] {
        const std::string path = "/tmp/pw-server-test-locks-" + std::to_string(getpid());
        setenv("PORTWARDEN_LOCK_DIR", path.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all("/tmp/pw-server-test-locks-" + std::to_string(getpid()), ignored);
        });
        return true;
    }();
    (void)done;
}

using Clock = std::chrono::steady_clock;

}  // namespace

void setClock(uint32_t ms) { fakeTicks.store(ms); }
void advanceClock(uint32_t ms) { fakeTicks.fetch_add(ms); }
uint32_t clockNow() { return fakeTicks.load(); }

void typeLine(const std::string& line) {
    ensureConsoleInput();
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(consoleInputFd, text.data() + done, text.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
}

int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

ServerHarness::ServerHarness() { begin(); }

ServerHarness::~ServerHarness() { end(); }

void ServerHarness::begin() {
    platform::setTickSource(&fakeTickSource);
    setClock(clockStart);
    ensureConsoleInput();
    useOwnLockFolder();
    char pattern[] = "/tmp/pw-server-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        std::abort();
    root = pattern;
    folder = root + "/srv";
    std::filesystem::create_directories(folder + "/logins");
    originalDirectory = std::filesystem::current_path().string();

    std::fflush(stdout);
    savedStdout = dup(1);
    captureFd = open((root + "/console.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (captureFd < 0)
        std::abort();
    dup2(captureFd, 1);
    consoleOffset = 0;
}

void ServerHarness::end() {
    if (captureFd < 0)
        return;
    clients.clear();
    stop();
    closeEngineLog();
    std::fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    if (::testing::Test::HasFailure()) {
        const std::string text = readAll(captureFd, 0);
        std::fprintf(stderr, "---- server console ----\n%s\n---- end of console ----\n", text.c_str());
    }
    close(captureFd);
    captureFd = -1;
    platform::setTickSource(nullptr);
    std::filesystem::current_path(originalDirectory);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void ServerHarness::startOver() {
    end();
    begin();
}

bool ServerHarness::tryStart(unsigned short candidate, const std::string& settings, const std::string& extra) {
    writeFile(folder + "/serverconfig.txt", "ServerConfig\n{\n    port = " + std::to_string(candidate) + "\n" + settings +
                                                 "\n}\n" + extra + "\n");
    // A start-up that fails pauses before it returns; here it returns at once.
    platform::setSleepHook(&noSleep);
    const int status = serverStartup((folder + "/portwarden").c_str());
    platform::setSleepHook(nullptr);
    if (status == -1) {
        port = candidate;
        started = true;
        loopEnded = false;
        return true;
    }
    if (status == 1)
        serverShutdown();  // the peer and the folder lock of the failed start
    std::fflush(stdout);
    consoleOffset += readAll(captureFd, consoleOffset).size();
    return false;
}

bool ServerHarness::start(const std::string& settings, const std::string& extra) {
    return withFreePort([&](unsigned short candidate) { return tryStart(candidate, settings, extra); }) != 0;
}

bool ServerHarness::start(const ServerFiles& files) {
    std::string settings = "clanserver = 1\nmax_ships_per_player = 4\nmax_players = 8\n";
    if (!files.buoyFile.empty()) {
        writeFile(folder + "/buoys.txt", files.buoyFile);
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
    if (started && !loopEnded) {
        more = serverPass();
        loopEnded = !more;
    }
    for (auto& client : clients)
        client->poll();
    return more;
}

bool ServerHarness::pumpUntil(const std::function<bool()>& done) {
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < limit) {
        if (done())
            return true;
        if (!pass() && !done())
            return false;
    }
    return done();
}

std::vector<uint64_t> ServerHarness::traffic() {
    std::vector<uint64_t> counts;
    RakPeerInterface* server = started ? serverPeer() : nullptr;
    for (auto& client : clients) {
        const RakNetStatistics* near = client->peer().GetStatistics(client->server());
        const uint64_t sent = near ? near->messagesSent : 0, received = near ? near->messagesReceived : 0;
        const RakNetStatistics* far = near && server ? server->GetStatistics(client->address()) : nullptr;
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
    for (size_t i = 0; i + 3 < counts.size(); i += 4)
        if (counts[i] != counts[i + 1] || counts[i + 2] != counts[i + 3])
            return false;
    return true;
}

void ServerHarness::settle(int passes) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    std::vector<uint64_t> last = traffic();
    for (int quiet = 0; quiet < passes && Clock::now() < limit;) {
        pass();
        const std::vector<uint64_t> now = traffic();
        quiet = now == last && atRest() ? quiet + 1 : 0;
        last = now;
    }
}

void ServerHarness::advance(uint32_t ms) {
    advanceClock(ms);
    pass();
}

bool ServerHarness::waitUntil(const std::function<bool()>& done) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

bool ServerHarness::waitDelivered(const Client& client) {
    return waitUntil([&] {
        const RakNetStatistics* near = client.peer().GetStatistics(client.server());
        const uint64_t sent = near ? near->messagesSent : 0;
        const RakNetStatistics* far = started ? serverPeer()->GetStatistics(client.address()) : nullptr;
        return far && far->messagesReceived == sent;
    });
}

Client& ServerHarness::addClient() {
    clients.push_back(std::make_unique<Client>(port, clientKind));
    return *clients.back();
}

Client& ServerHarness::connect() {
    Client& client = addClient();
    EXPECT_TRUE(pumpUntil([&] { return client.connected() && client.count(KSTMP::cmd_game_type) > 0; }))
        << "client did not connect";
    return client;
}

void ServerHarness::drop(Client& client) {
    std::erase_if(clients, [&](const std::unique_ptr<Client>& held) { return held.get() == &client; });
}

Client& ServerHarness::join(const std::string& name) {
    Client& client = connect();
    KSTMP::PlayerInfo info;
    protocol::writeText(info.name, name);
    client.send(info);
    EXPECT_TRUE(pumpUntil([&] { return !client.notices(KSTMP::ntf_team_id).empty(); })) << name << " got no team";
    return client;
}

bool ServerHarness::registerShip(Client& client, int ownerShipIndex, int team, int shipClass, KSTMP::VC3 position) {
    const size_t before = client.count<KSTMP::ShipInfo>();
    client.sendShip(ownerShipIndex, team, shipClass, position);
    return pumpUntil([&] { return client.count<KSTMP::ShipInfo>() > before; });
}

bool ServerHarness::askGameType(Client& client, KSTMP::GameType& answer) {
    client.clear();
    client.notify(KSTMP::ntf_game_modes_request);
    if (!pumpUntil([&] { return client.count(KSTMP::cmd_game_type) == 1; }))
        return false;
    answer = client.records(KSTMP::cmd_game_type).front().as<KSTMP::GameType>();
    return true;
}

std::string ServerHarness::console() {
    std::fflush(stdout);
    const std::string text = readAll(captureFd, consoleOffset);
    consoleOffset += text.size();
    return text;
}

bool startBattle(ServerHarness& server, const std::function<void()>& registerShips) {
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
    server.settle(20);
    server.advance(2001);  // the countdown
    bool reached = everyoneHeard(announcedInitialize);
    registerShips();
    server.settle(20);
    everyoneSays(KSTMP::ntf_ready_to_spawn);
    reached = everyoneHeard(announcedSpawn) && reached;
    everyoneSays(KSTMP::ntf_ready_to_play);
    return everyoneHeard(announcedInGame) && reached;
}

}  // namespace support
