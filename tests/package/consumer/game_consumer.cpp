// A game as seen from the network: built against the installed tidelink package only (its
// headers and the library, on Windows tidelink.dll through its import library), it finds a
// server on this machine, logs in, joins and chats, printing a line per step.
//
//   game_consumer <port> [<user name>]
//
// The server listens on 127.0.0.1:<port> and lets anybody join (no password). The program looks
// for it as a game does on the LAN, by its address (no broadcast leaves the machine), reads its
// game entry, logs in, joins, and sends a chat line, which the server hands to every player, the
// sender included. Exits 0 when every step got the server's answer, 1 otherwise (naming the
// step), 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <tidelink/tidelink.h>

namespace {

constexpr const char* serverIp = "127.0.0.1";
constexpr char16_t chatText[] = u"Ahoy from the harbour";

// The game's frame loop: update, print the library's log lines, until `done` or 20 seconds
// (secured connections under an emulator take a while).
bool frames(RAROREzovedodidAdizora& game, const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        game.update(0.016f);
        char line[511];
        while (game.getMessage(line)) {
            const size_t n = std::strlen(line);
            if (n == 0) continue;
            std::printf("  tidelink| %s%s", line, n > 0 && line[n - 1] == '\n' ? "" : "\n");
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A queued record of the given identifier that `match` accepts.
template <class Record>
Record* queued(RAROREzovedodidAdizora& game, KSTMP::cmd_types id, const std::function<bool(Record&)>& match) {
    for (unsigned i = 0; i < game.getCmdCount(); ++i) {
        KSTMP::BaseCommand* r = game.getCmd(int(i));
        if (r && r->getPacketID() == id && match(*static_cast<Record*>(r))) return static_cast<Record*>(r);
    }
    return nullptr;
}

int failed(const char* step) {
    std::printf("consumer: FAILED: %s\n", step);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const long port = argc >= 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (argc < 2 || argc > 3 || port < 1 || port > 65535) {
        std::fprintf(stderr, "usage: %s <port> [<user name>]\n", argv[0]);
        return 2;
    }
    const std::string userName = argc == 3 ? argv[2] : "captain";

    SystemAddress serverAddress;
    serverAddress.SetBinaryAddress(serverIp);
    serverAddress.port = static_cast<unsigned short>(port);
    KSTMP::FakeAddress server;
    server = serverAddress;

    RAROREzovedodidAdizora game;
    game.setUNamePwd(userName, "");
    game.openConnection();
    std::printf("consumer: own address %s\n", game.getPlayerStr().ToString(true));

    // A server describes itself to each system that connects: its game entry arrives.
    if (!game.addConnection(serverIp, int(port))) return failed("connect");
    if (!frames(game, [&] { return game.getGame(server) != nullptr; })) return failed("finding the server");
    const KSTMP::GameType entry = *game.getGame(server);
    std::printf("consumer: found \"%.25s\" on %s, server \"%.25s\", phase %u, %u free slots\n", entry.name,
                serverAddress.ToString(true), entry.serverName, unsigned(entry.phase), unsigned(entry.freeSlots));
    game.gamesRead();

    KSTMP::LogIn login;
    std::strncpy(login.userName, userName.c_str(), sizeof login.userName - 1);
    game.sendLogin(&login, server);
    if (!frames(game, [&] { return game.isAccepted(server) != 0; })) return failed("login verdict");
    const int verdict = game.isAccepted(server);
    std::printf("consumer: login verdict %d\n", verdict);
    if (verdict != 1 && verdict != 2) return failed("login admitted");

    // Joining gives this player a team; the player list comes with it.
    KSTMP::PlayerInfo player;
    std::strncpy(player.name, userName.c_str(), sizeof player.name - 1);
    player.joined = 1;
    player.target = server;
    game.sendCmd(&player);
    KSTMP::Notifier* team = nullptr;
    if (!frames(game, [&] {
            team = queued<KSTMP::Notifier>(game, KSTMP::cmd_notifier,
                                           [](KSTMP::Notifier& n) { return n.code == KSTMP::ntf_team_id; });
            return team != nullptr;
        }))
        return failed("team after joining");
    std::printf("consumer: joined, team %d\n", int(team->param));
    game.clearCache();

    KSTMP::Chat chat;
    std::memcpy(chat.message, chatText, sizeof chatText);
    chat.target = server;
    game.sendCmd(&chat);
    if (!frames(game, [&] {
            return queued<KSTMP::Chat>(game, KSTMP::cmd_chat, [](KSTMP::Chat& c) {
                       return std::memcmp(c.message, chatText, sizeof chatText) == 0;
                   }) != nullptr;
        }))
        return failed("chat handed back");
    std::printf("consumer: chat line came back from the server\n");
    game.clearCache();

    game.closeConnection();
    std::printf("consumer: ok\n");
    std::fflush(stdout);
    return 0;
}
