// `scan`: finds servers by the LAN broadcast and by address, and prints one row per server.
#include "tools/scan.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "tools/cli_support.h"

namespace {

// One server row as a JSON object on one line, `{"key": value, ...}`, keys in the order set.
// Texts from the network that are not UTF-8 get U+FFFD for their bad bytes.
std::string jsonLine(const nlohmann::ordered_json& row) {
    // Builds the line by hand rather than with one dump() so pairs sit on one line joined by ", "
    // and ": ", while each key still goes through a JSON dump so quotes and control characters in
    // it are escaped.
    std::string out = "{";
    for (auto it = row.begin(); it != row.end(); ++it) {
        // The separator goes only before the second and later pairs, so an empty row gives "{}".
        if (it != row.begin()) out += ", ";
        out += nlohmann::json(it.key()).dump() + ": " +
               it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out + "}";
}

// Both fields stay -1 when no value arrived; the JSON output prints that -1 as it is, and the
// table shows "-".
struct Latency {
    int transit = -1;  // from the server's pong, as the library keeps it
    int roundTrip = -1;  // ping sent to pong read, measured here
};

}  // namespace

int runScan(const ScanOptions& options) {
    RAROREzovedodidAdizora manager;
    manager.openConnection();
    for (const Endpoint& e : options.servers) manager.addConnection(e.ip, e.port);
    if (options.broadcast) manager.scanServers();

    // Keyed by the server's address, so pongs seen during the loop and the games listed afterward
    // meet in the same entry.
    std::map<KSTMP::FakeAddress, Latency> latency;
    const uint64_t start = nowMs();
    uint64_t lastAsk = 0, lastPing = 0;
    // Polls until options.waitMs has passed, or earlier under the stop rule below, sleeping 5 ms
    // each pass.
    while (nowMs() - start < uint64_t(options.waitMs)) {
        manager.update(0);
        for (unsigned i = 0; i < manager.getCmdCount(); ++i) {
            KSTMP::BaseCommand* record = manager.getCmd(int(i));
            // Only notifier records count, and null slots are skipped; the cache is cleared after
            // this loop, so each record is read once.
            if (!record || record->getPacketID() != KSTMP::cmd_notifier) continue;
            auto* notifier = static_cast<KSTMP::Notifier*>(record);
            // A lastPing of 0 means no ping has gone out yet; the round trip is taken from the
            // most recent ping sent.
            if (notifier->code == KSTMP::ntf_pong && lastPing != 0)
                latency[notifier->origin].roundTrip = int(nowMs() - lastPing);
        }
        manager.clearCache();
        drainMessages(manager, options.verbose, "scan: ");
        const uint64_t now = nowMs();
        // Game lists are asked for again every 300 ms, and a lastAsk of 0 makes the first pass ask
        // at once.
        if (now - lastAsk >= 300) {
            manager.askGameLists();
            lastAsk = now;
        }
        // Pings go out only once at least one game is known, and at most every 300 ms.
        if (now - lastPing >= 300 && !manager.getAllGames()->empty()) {
            manager.pingServers();
            lastPing = now;
        }
        // Without the broadcast, stop as soon as every named server answered a ping.
        if (!options.broadcast) {
            // An empty server list never counts as done, so without the broadcast it waits the
            // full time.
            bool all = !options.servers.empty();
            for (const Endpoint& e : options.servers) {
                auto it = latency.find(fakeAddressOf(e));
                // A named server counts only when it has a game entry and a measured, non-negative
                // round trip.
                all = all && manager.getGame(fakeAddressOf(e)) && it != latency.end() && it->second.roundTrip >= 0;
            }
            if (all) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const std::vector<KSTMP::GameType>& games = *manager.getAllGames();
    // Transit times come from the final game list; operator[] adds a default entry for games that
    // never sent a pong.
    for (const KSTMP::GameType& g : games) latency[g.origin].transit = g.transitTime;
    if (options.json) {
        std::printf("[");
        for (size_t i = 0; i < games.size(); ++i) {
            const KSTMP::GameType& g = games[i];
            const Latency& l = latency[g.origin];
            nlohmann::ordered_json row;
            row["address"] = addressText(g.origin);
            row["name"] = fieldText(g.name);
            row["server_name"] = fieldText(g.serverName);
            row["game_type"] = int32_t(g.gameType);
            row["game_type_name"] = protocol::gameTypeName(int32_t(g.gameType));
            row["phase"] = unsigned(g.phase);
            row["phase_name"] = protocol::phaseName(g.phase);  // as in the server's status file
            row["players"] = unsigned(g.playerCount);
            row["reserved_slots"] = unsigned(g.reservedSlots);
            row["free_slots"] = unsigned(g.freeSlots);
            row["password"] = !g.openServer;
            row["latency_ms"] = l.transit;
            row["round_trip_ms"] = l.roundTrip;
            // Every row after the first is preceded by a comma, and each row sits on its own
            // indented line, so two games print "[", "  {...},", "  {...}", "]".
            std::printf("%s\n  %s", i ? "," : "", jsonLine(row).c_str());
        }
        std::printf("%s]\n", games.empty() ? "" : "\n");
    } else {
        std::printf("%-21s %-24s %-24s %-22s %-16s %7s %8s %4s %8s %8s\n", "ADDRESS", "NAME", "SERVER", "GAME TYPE",
                    "PHASE", "PLAYERS", "RESERVED", "FREE", "PASSWORD", "LATENCY");
        for (const KSTMP::GameType& g : games) {
            const Latency& l = latency[g.origin];
            const std::string phase = std::to_string(g.phase) + " " + phaseLabel(g.phase);
            // The column shows the server's transit time, but only for servers whose pong was seen
            // here; otherwise it shows "-".
            const std::string shown = l.roundTrip >= 0 ? std::to_string(l.transit) + " ms" : "-";
            std::printf("%-21s %-24s %-24s %-22s %-16s %7u %8u %4u %8s %8s\n", addressText(g.origin).c_str(),
                        fieldText(g.name).c_str(), fieldText(g.serverName).c_str(),
                        protocol::gameTypeName(int32_t(g.gameType)), phase.c_str(), unsigned(g.playerCount),
                        unsigned(g.reservedSlots), unsigned(g.freeSlots), g.openServer ? "no" : "yes",
                        shown.c_str());
        }
        if (games.empty()) std::printf("(no servers found)\n");
    }

    // The exit status becomes 1 when any named server has no game entry, whatever the broadcast
    // found.
    int status = 0;
    for (const Endpoint& e : options.servers)
        if (!manager.getGame(fakeAddressOf(e))) {
            std::fprintf(stderr, "tidelink-cli: no answer from %s (%s:%d)\n", e.text.c_str(), e.ip.c_str(), e.port);
            status = 1;
        }
    std::fflush(stdout);
    return status;
}
