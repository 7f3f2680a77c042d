// A game-side program built only against the installed header and library. It calls every
// function the installed headers declare, inline or exported, so each one must link against
// the library alone; two managers on this machine talk to each other through the exported
// interface in the documented order.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <tidelink/tidelink.h>

namespace {

// Number of failed checks; main turns a nonzero count into exit status 1.
int failures = 0;

// A failed check prints its label and counts, and the run goes on, so one run reports every
// failing check.
void check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

// Prints the manager's log lines and keeps them for checks.
void drain(RAROREzovedodidAdizora& m, const char* who, std::vector<std::string>& lines) {
    // Room for a line of up to 510 characters and its terminator.
    char line[511];
    // Each call takes one line off the manager's queue, so the loop empties it and later calls see
    // only new lines.
    while (m.getMessage(line)) {
        std::printf("%s| %s\n", who, line);
        lines.push_back(line);
    }
}

// True when any kept line contains part as a substring, not only when a line equals it.
bool hasLineWith(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Runs up to 5000 rounds of 16 ms updates on both managers, since each end must process its own
// traffic; done is checked after both updates, and with the 1 ms sleep a round that never succeeds
// lasts at least five seconds before false is returned.
template <class Done>
bool frames(RAROREzovedodidAdizora& a, RAROREzovedodidAdizora& b, Done done) {
    for (int i = 0; i < 5000; ++i) {
        a.update(0.016f);
        b.update(0.016f);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Exercises the address and vector value types without any network traffic.
void addressValues() {
    SystemAddress unassigned;
    check(unassigned == UNASSIGNED_SYSTEM_ADDRESS, "SystemAddress starts unassigned");
    check(std::string(unassigned.ToString()) == "UNASSIGNED_SYSTEM_ADDRESS", "ToString of the unassigned address");

    SystemAddress a;
    a.SetBinaryAddress("10.1.2.3");
    a.port = 7000;
    check(std::string(a.ToString(true)) == "10.1.2.3:7000", "ToString with port");
    check(std::string(a.ToString(false)) == "10.1.2.3", "ToString without port");
    // Same address as a, port 7001 instead of 7000, so the ordering checks below depend only on
    // the port.
    const SystemAddress b(a.binaryAddress, 7001);
    check(a != b && a < b && b > a && !(a == b), "SystemAddress comparisons");
    SystemAddress bad = a;
    // Text that is not an address leaves binaryAddress equal to the unassigned address's field.
    bad.SetBinaryAddress("harbour");
    check(bad.binaryAddress == UNASSIGNED_SYSTEM_ADDRESS.binaryAddress, "SetBinaryAddress of no address");

    KSTMP::FakeAddress zero;
    // A default FakeAddress is all zero, which counts as empty and is distinct from the unassigned
    // value.
    check(zero.isEmpty() && !zero.isUnassigned(), "FakeAddress starts zero");
    KSTMP::FakeAddress fa;
    fa = a;
    check(fa == a && fa.toSystemAddress() == a && !fa.isEmpty(), "FakeAddress from SystemAddress");
    // Built from b's fields directly rather than from b itself, so it must still compare as
    // greater than fa.
    const KSTMP::FakeAddress fb(b.binaryAddress, b.port);
    check(fa != fb && fa < fb && !(fb < fa) && !(fa == fb), "FakeAddress comparisons");
    KSTMP::FakeAddress fc(fb);
    check(fc == fb, "FakeAddress copy");
    fc = fa;
    check(fc == fa, "FakeAddress assignment");
    // setFrom must also leave both padding bytes zero, or byte-wise comparisons of records
    // carrying addresses could differ.
    fc.setFrom(b);
    check(fc == b && fc.padding[0] == 0 && fc.padding[1] == 0, "FakeAddress setFrom");
    fc.clear();
    check(fc.isEmpty(), "FakeAddress clear");
    check(KSTMP::FakeAddress::unassigned().isUnassigned(), "FakeAddress unassigned");

    KSTMP::VC3 v;
    check(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f, "VC3 starts zero");
    const KSTMP::VC3 w(1.0f, 2.0f, 3.0f);
    const KSTMP::VC3 copy(w);
    v = copy;
    check(v.x == 1.0f && v.y == 2.0f && v.z == 3.0f, "VC3 copy and assignment");
}

// Default construction names the record; copy and assignment carry the header along.
template <class R>
void record(KSTMP::cmd_types id, const char* name) {
    // A default-built record must carry its own identifier, its full sizeof as size, and the time
    // stamp marker.
    R a;
    check(a.getPacketID() == id && a.size == int(sizeof(R)) && a.timestampMarker == KSTMP::timestampMarkerValue, name);
    a.transitTime = 77;
    // Arbitrary header values, set only to see whether copy construction and assignment carry them
    // along.
    a.origin = KSTMP::FakeAddress(0x0100007Fu, 5000);
    const R copy(a);
    R assigned;
    assigned = a;
    check(copy.transitTime == 77 && copy.origin == a.origin && assigned.transitTime == 77 && assigned.origin == a.origin,
          name);
}

void records() {
    // A bare header built with an explicit identifier and size 28 starts with an unassigned
    // target.
    KSTMP::BaseCommand header(KSTMP::cmd_empty, 28);
    check(header.getPacketID() == KSTMP::cmd_empty && header.size == 28 && header.target.isUnassigned(), "BaseCommand");
    KSTMP::BaseCommand other(KSTMP::cmd_chat, 592);
    // Assignment overwrites identifier and size, so copied must show the cmd_empty header, not the
    // chat one.
    other = header;
    const KSTMP::BaseCommand copied(other);
    check(copied.getPacketID() == KSTMP::cmd_empty && copied.size == 28, "BaseCommand copy and assignment");

    // With an explicit identifier and size the header takes the arguments, while the body still
    // gets its defaults, such as version 1.0.
    KSTMP::LogIn custom(KSTMP::cmd_verify_login, 356);
    check(custom.getPacketID() == KSTMP::cmd_verify_login && custom.size == 356 && custom.version == 1.0f,
          "LogIn with identifier and size");
    std::strcpy(custom.userName, "captain");
    custom.version = 2.0f;
    // init resets the body fields, clearing the name and restoring version 1.0, but keeps the
    // header's identifier.
    custom.init();
    check(custom.userName[0] == 0 && custom.version == 1.0f && custom.getPacketID() == KSTMP::cmd_verify_login,
          "LogIn init keeps the header");

    record<KSTMP::Notifier>(KSTMP::cmd_notifier, "Notifier");
    // ntf_ship_lost_b must count as a ship notifier code while ntf_ship_list_request must not.
    check(KSTMP::isShipNotifierCode(KSTMP::ntf_ship_lost_b) && !KSTMP::isShipNotifierCode(KSTMP::ntf_ship_list_request),
          "ship Notifier codes");
    record<KSTMP::LogIn>(KSTMP::cmd_log_in, "LogIn");
    record<KSTMP::VerifyLogin>(KSTMP::cmd_verify_login, "VerifyLogin");
    record<KSTMP::VerifyLoginResult>(KSTMP::cmd_verify_login_result, "VerifyLoginResult");
    record<KSTMP::GameType>(KSTMP::cmd_game_type, "GameType");
    record<KSTMP::ServerLink>(KSTMP::cmd_server_link, "ServerLink");
    record<KSTMP::SlotInfo>(KSTMP::cmd_slot_info, "SlotInfo");
    record<KSTMP::ConnectionStatus>(KSTMP::cmd_connection_status, "ConnectionStatus");
    record<KSTMP::PlayerInfo>(KSTMP::cmd_player_info, "PlayerInfo");
    record<KSTMP::Chat>(KSTMP::cmd_chat, "Chat");
    record<KSTMP::Authentication>(KSTMP::cmd_authentication, "Authentication");
    record<KSTMP::UpdateAccount>(KSTMP::cmd_update_account, "UpdateAccount");
    record<KSTMP::UpdateInGame>(KSTMP::cmd_update_in_game, "UpdateInGame");
    record<KSTMP::VersionUpdate>(KSTMP::cmd_version_update, "VersionUpdate");
    record<KSTMP::CheckForUpdate>(KSTMP::cmd_check_for_update, "CheckForUpdate");
    record<KSTMP::ShipInfo>(KSTMP::cmd_ship_info, "ShipInfo");
    record<KSTMP::Coordinates>(KSTMP::cmd_coordinates, "Coordinates");
    record<KSTMP::simplePosition>(KSTMP::cmd_simple_position, "simplePosition");
    record<KSTMP::Damagelevel>(KSTMP::cmd_damagelevel, "Damagelevel");
    record<KSTMP::CannonShot>(KSTMP::cmd_cannon_shot, "CannonShot");
    record<KSTMP::CannonTarget>(KSTMP::cmd_cannon_target, "CannonTarget");
    record<KSTMP::RespawnShip>(KSTMP::cmd_respawn_ship, "RespawnShip");
    record<KSTMP::WeatherInfo>(KSTMP::cmd_weather_info, "WeatherInfo");
    record<KSTMP::BuoyInfo>(KSTMP::cmd_buoy_info, "BuoyInfo");
    record<KSTMP::TeamScore>(KSTMP::cmd_team_score, "TeamScore");
    record<KSTMP::UpdatePlayerStats>(KSTMP::cmd_update_player_stats, "UpdatePlayerStats");
    record<KSTMP::VerifyStatsResult>(KSTMP::cmd_verify_stats_result, "VerifyStatsResult");
    record<KSTMP::PirateResults>(KSTMP::cmd_pirate_results, "PirateResults");
    record<KSTMP::PirateResultsReply>(KSTMP::cmd_pirate_results_reply, "PirateResultsReply");
}

// A manager that never opened: the search sends nothing, so no packet leaves this machine.
void closedManager() {
    // This manager never opened a connection, so getServerStr stays unassigned and
    // isServerConnected false.
    RAROREzovedodidAdizora idle;
    idle.scanServers();
    check(idle.searchFromLAN().empty(), "searchFromLAN");
    check(idle.getServerStr() == UNASSIGNED_SYSTEM_ADDRESS && !idle.isServerConnected(), "no server");
    check(std::string(idle.getPlayerStr().ToString(true)) == "UNASSIGNED_SYSTEM_ADDRESS", "closed manager address");
}

}  // namespace

int main() {
    addressValues();
    records();
    closedManager();

    std::vector<std::string> gameLines, hostLines;
    RAROREzovedodidAdizora game;
    game.setUNamePwd("captain", "secret");
    game.setVersion(1.5f);
    // Opened before any other call, since the address, connection and send checks below need a
    // running peer.
    game.openConnection();

    RAROREzovedodidAdizora host;  // stands in for a server: it accepts connections too
    host.openConnection();
    // Port 0 would mean the host never got a socket, and the port is needed to reach it over
    // loopback.
    const int hostPort = host.getPlayerStr().port;
    check(hostPort != 0, "host has a port");
    const std::string hostText = host.getPlayerStr().ToString(true);
    // The size check keeps the start index of the compare from wrapping below zero; the text must
    // end with ":" and the port.
    check(hostText.size() > std::to_string(hostPort).size() &&
              hostText.compare(hostText.size() - std::to_string(hostPort).size() - 1, std::string::npos,
                               ":" + std::to_string(hostPort)) == 0,
          "own address as text");
    SystemAddress hostAddress;  // the host as the game reaches it
    hostAddress.SetBinaryAddress("127.0.0.1");
    hostAddress.port = static_cast<unsigned short>(hostPort);
    KSTMP::FakeAddress hostKey;
    // The same address as a FakeAddress, the key form that isAccepted takes below.
    hostKey = hostAddress;

    {  // copies share the connection
        // alias and assigned are destroyed at the end of this block; the check after it shows that
        // this does not close game's connection.
        RAROREzovedodidAdizora alias(game);
        RAROREzovedodidAdizora assigned;
        assigned = alias;
        check(alias.getPlayerStr() == game.getPlayerStr() && assigned.getPlayerStr() == game.getPlayerStr(), "copies");
    }
    check(game.getPlayerStr() != UNASSIGNED_SYSTEM_ADDRESS, "copies leave the connection open");

    check(game.addConnection("127.0.0.1", hostPort), "addConnection starts");
    // amIHost turns true once the connection to a peer on this machine stands, so it serves as the
    // sign that the link is up.
    check(frames(game, host, [&] { return game.amIHost(); }), "connection stands");

    // The host describes itself to everyone connected.
    KSTMP::GameType description;
    std::strcpy(description.name, "Harbour");
    description.phase = 0;
    description.heading = 10;
    // The host sends the record without a set target; the game must pick it up after asking for
    // game lists.
    host.sendCmd(&description);
    game.askGameLists();
    // Waits for both the changed flag and a nonempty list, since either can be true alone.
    check(frames(game, host, [&] { return game.isGameListChanged() && !game.getAllGames()->empty(); }), "game list");
    check(std::string(game.getAllGames()->at(0).name) == "Harbour", "game name");
    // The entry's origin is the key that getGame, and sendLogin further down, look servers up by.
    const KSTMP::FakeAddress gameKey = game.getAllGames()->at(0).origin;
    check(game.getGame(gameKey) == &game.getAllGames()->at(0), "getGame finds the entry");
    check(game.getGame(KSTMP::FakeAddress(0x0100007Fu, 1)) == nullptr, "getGame of an unknown server");
    // Marks the list as read, clearing the flag that the new entry set.
    game.gamesRead();
    check(!game.isGameListChanged(), "gamesRead");

    game.pingServers();
    bool pinged = false;
    check(frames(game, host,
                 [&] {
                     // The host's queue is cleared on every round, so pinged collects the result
                     // across rounds with |=.
                     for (unsigned i = 0; i < host.getCmdCount(); ++i) {
                         KSTMP::BaseCommand* r = host.getCmd(int(i));
                         if (r->getPacketID() == KSTMP::cmd_notifier)
                             pinged |= static_cast<KSTMP::Notifier*>(r)->code == KSTMP::ntf_ping;
                     }
                     host.clearCache();
                     return pinged;
                 }),
          "ping arrives");

    KSTMP::LogIn login;
    std::strcpy(login.userName, "captain");
    // Sends the login once by host and port and once by the game key from the list.
    game.sendLogin(&login, "127.0.0.1", hostPort);
    game.sendLogin(&login, gameKey);
    KSTMP::Notifier verdict;
    verdict.code = KSTMP::ntf_login_result;
    // Verdict 2, the only value for which the host-and-port form of isAccepted reports true.
    verdict.param = 2;
    host.sendCmd(&verdict);
    check(frames(game, host, [&] { return game.isAccepted("127.0.0.1", hostPort); }), "login accepted");
    // The address form returns the verdict value itself rather than a yes or no.
    check(game.isAccepted(hostKey) == 2, "login verdict by address");
    // Resets every stored verdict to 0, which both forms below must then report.
    game.clearAccepted();
    check(game.isAccepted(hostKey) == 0 && !game.isAccepted("127.0.0.1", hostPort), "clearAccepted");

    KSTMP::PirateResults results;
    results.resultA = 3;
    // The host does not queue this record, only logs it as unhandled, so the wait below looks for
    // that log line instead.
    game.sendPirateResults(&results, "127.0.0.1", static_cast<unsigned short>(hostPort));
    check(frames(game, host,
                 [&] {
                     drain(host, "host", hostLines);
                     return hasLineWith(hostLines, "unhandled KST package: 122");
                 }),
          "pirate results arrive");

    KSTMP::ShipInfo ship;
    ship.shipIndex = 4;
    // Owner set to the game's own address, so isMyShip must accept the record when it reaches the
    // host.
    ship.owner = game.getPlayerStr();
    std::strcpy(ship.name, "Wavecutter");
    game.sendCmd(&ship);
    bool seen = false;
    check(frames(game, host,
                 [&] {
                     for (unsigned i = 0; i < host.getCmdCount(); ++i) {
                         KSTMP::BaseCommand* r = host.getCmd(int(i));
                         if (r->getPacketID() == KSTMP::cmd_ship_info) {
                             auto* s = static_cast<KSTMP::ShipInfo*>(r);
                             // seen is overwritten by each matching ship record, and the host's
                             // queue is cleared on every round.
                             seen = s->shipIndex == 4 && std::string(s->name) == "Wavecutter" && game.isMyShip(s);
                         }
                     }
                     host.clearCache();
                     return seen;
                 }),
          "ship arrives");
    // After clearCache the queue is empty, so the first index yields nullptr.
    check(host.getCmd(0) == nullptr, "cleared");

    // Closing one connection, reopening the known ones, keeping one, clearing all.
    game.closeConnection(hostAddress);
    // Both ends let go before the game reconnects from the same port.
    check(frames(game, host, [&] { return !game.amIHost() && !host.amIHost(); }), "closeConnection of one server");
    // Reconnects to the servers the manager already knows, here only the host.
    game.reopenAllConnections();
    check(frames(game, host, [&] { return game.amIHost(); }), "reopenAllConnections");
    // Closes every connection except the one named; with the host as the only one, the connection
    // must still stand.
    game.closeAllButConnection(hostAddress);
    int passes = 0;
    // Runs exactly 100 rounds, since done becomes true on the hundredth, to give any wrong close
    // time to take effect.
    frames(game, host, [&] { return ++passes == 100; });
    check(game.amIHost(), "closeAllButConnection keeps the one named");
    game.clearConnections();
    check(frames(game, host, [&] { return !game.amIHost(); }), "clearConnections");

    // Prints and keeps what is left of both logs before the connections close.
    drain(game, "game", gameLines);
    drain(host, "host", hostLines);
    game.closeConnection();
    host.closeConnection();
    // After closeConnection the game list must be empty, since the list goes with the connections.
    check(game.getAllGames()->empty(), "closeConnection empties the game list");
    // Exit status 1 when any check failed, 0 otherwise.
    std::printf(failures ? "consumer: %d failures\n" : "consumer: ok\n", failures);
    return failures ? 1 : 0;
}
