// In-process server harness: the real server (server_process.h) run one pass at a time from a
// temporary folder, loopback clients, the console captured, time from the test clock. It needs no
// test framework: tests use it through server_test.h, the fuzz targets directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loopback_client.h"
#include "tests/support/temp_folder.h"

namespace support {

// How the harness reports a step of its own that failed (a client that did not connect, a player
// that was not admitted), and asks at a harness's end whether the running test failed, which then
// prints the server's console to stderr. Without hooks a failure is printed to stderr and counts
// as the test's failure from then on.
struct HarnessHooks {
    void (*fail)(const std::string& message) = nullptr;
    bool (*failed)() = nullptr;
};
void setHarnessHooks(const HarnessHooks& hooks);

using Client = LoopbackClient;

// The platform tick count while a harness runs (it carries on from one harness to the next).
void setClock(uint32_t ms);
void advanceClock(uint32_t ms);
uint32_t clockNow();

// Writes a line (and its newline) to the server's console input, and waits until the server's
// console can read it.
void typeLine(const std::string& line);

// Counts the occurrences of `needle` in `text`.
int occurrences(const std::string& text, const std::string& needle);

// Phases as ConnectionStatus announces them.
inline constexpr uint32_t announcedInitialize = 2;
inline constexpr uint32_t announcedSpawn = 3;
inline constexpr uint32_t announcedInGame = 4;

// A battle server's files: extra ServerConfig lines, and the texts of the buoy and start files
// (empty: none).
struct ServerFiles {
    std::string config;
    std::string buoyFile;
    std::string startFile;
    ServerFiles(std::string c = {}, std::string b = {}, std::string s = {})
        : config(std::move(c)), buoyFile(std::move(b)), startFile(std::move(s)) {}
};

// Where the server's console output goes: into console.txt of the harness's folder, read by
// console(), or nowhere (a run of millions of inputs).
enum class ConsoleOutput { kept, discarded };

// One temporary folder with the console captured into it; the server is started in it on a
// free port, and stopped with its clients and the folder removed at the end. When the current
// test failed, the end prints the console to stderr.
class ServerHarness {
public:
    explicit ServerHarness(ConsoleOutput output = ConsoleOutput::kept);
    ~ServerHarness();
    ServerHarness(const ServerHarness&) = delete;
    ServerHarness& operator=(const ServerHarness&) = delete;

    // Writes serverconfig.txt (`settings` inside ServerConfig after the port, `extra` after the
    // group) and starts the server, on another port when the bind fails; false when it did not
    // start.
    bool start(const std::string& settings = "", const std::string& extra = "");
    // As start(), on `port` only; false when the server did not start there. A failed start
    // leaves no trace: no pause, its console lines dropped, nothing held.
    bool tryStart(unsigned short port, const std::string& settings = "", const std::string& extra = "");
    // Battle settings (clan server, 4 ships per player, 8 players) with the given files.
    bool start(const ServerFiles& files);
    // Shuts the server down (its clients stay); a later start() begins a fresh loop.
    void stop();
    // Stops the server and its clients and begins again in a fresh folder.
    void startOver();
    bool running() const { return started && !loopEnded; }

    // One pass of the main loop, clients polled after it; false when the loop ended.
    bool pass();
    // Passes until done() holds; false after five seconds.
    bool pumpUntil(const std::function<bool()>& done);
    // Passes until the traffic is at rest: each client's messages have reached the server's
    // transport and the server's messages have reached each client, and `passes` passes in a
    // row changed nothing of that (for "nothing was sent").
    void settle(int passes = 60);
    // Moves the test clock on by `ms`, then runs one pass.
    void advance(uint32_t ms);
    // Waits, running no pass, until done() holds; false after ten seconds.
    bool waitUntil(const std::function<bool()>& done);
    // Waits, running no pass, until everything `client` sent is in the server's transport.
    bool waitDelivered(const Client& client);

    // A client (of clientKind) that starts connecting, from `localPort` when it is not 0.
    Client& addClient(unsigned short localPort = 0);
    // A client connected and greeted with a game-type record.
    Client& connect();
    // Shuts a client's peer down (the server sees it leave) and forgets the client.
    void drop(Client& client);
    // Sends a LogIn (ordinary client) and returns the verdict that came back; 0 when none came.
    int logIn(Client& client, const std::string& user, const std::string& password = "");
    // A connected client that logged in (with `password`), registered as a player and got its
    // team.
    Client& join(const std::string& name, const std::string& password = "");
    // Registers a ship and waits for its entry to come back, so ships get indices in call order.
    bool registerShip(Client& client, int ownerShipIndex, int team, int shipClass, KSTMP::VC3 position = KSTMP::VC3());
    // Asks for the game-type record (the client's inbox is cleared first); false without answer.
    bool askGameType(Client& client, KSTMP::GameType& answer);
    // Text printed since the last call.
    std::string console();

    std::string root;    // temporary folder, written as the system writes paths
    std::string folder;  // the server's program folder inside it, written the same way
    unsigned short port = 0;
    bool started = false;
    bool loopEnded = false;
    ClientKind clientKind = ClientKind::bare;
    std::vector<std::unique_ptr<Client>> clients;

private:
    void begin();
    void end();
    // Every client's message counts on both ends of its connection.
    std::vector<uint64_t> traffic();
    bool atRest();

    ConsoleOutput output_;
    std::unique_ptr<TempFolder> folder_;  // root
    bool capturing = false;  // standard output goes into root/console.txt
    size_t consoleOffset = 0;
    std::string originalDirectory;
};

// A battle server started on construction, whose clients are games.
class BattleServer : public ServerHarness {
public:
    explicit BattleServer(const ServerFiles& files) {
        clientKind = ClientKind::game;
        start(files);
    }
    // Passes until the traffic is at rest.
    void pump(int passes = 30) { settle(passes); }
};

// Brings the server's connected, joined clients to battle: all ready to init, the countdown,
// `registerShips` (ship registration), all ready to spawn, all ready to play. False when a
// phase was not announced to every client.
bool startBattle(ServerHarness& server, const std::function<void()>& registerShips);

}  // namespace support
