// tidelink-cli: a server browser and a battle bot for Korvane LAN servers.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/cli_support.h"
#include "tools/play.h"
#include "tools/scan.h"

namespace {

// Printed to stderr after each one-line refusal, and on its own to stdout when help is asked for.
const char* usageText =
    "usage: tidelink-cli scan [host:port ...] [--json] [--no-broadcast] [--wait SECONDS] [--verbose]\n"
    "       tidelink-cli play host:port [--name N] [--password P] [--ships K] [--bots B]\n"
    "                         [--battles N] [--timeout SECONDS] [--quit-after SECONDS] [--verbose]\n"
    "\n"
    "scan   finds servers by a LAN broadcast (UDP port 61101) and asks the servers named;\n"
    "       prints one row per server: address, name, server name, game type, phase, players,\n"
    "       reserved and free slots, password needed, latency. --json prints a JSON array,\n"
    "       --no-broadcast asks only the named servers, --wait sets the search time (default 2).\n"
    "       Exit status 1 when a named server did not answer.\n"
    "play   joins the server as B players (default 1), each logging in, reserving K ship slots\n"
    "       (default 1), and plays N battles (default 1) by a simple script, printing every phase\n"
    "       change and the result. --quit-after leaves that many seconds into the battle.\n"
    "       Exit status 0 when every battle reached its end, 1 when the connection, the login or\n"
    "       the battle failed (or --timeout, default 180 s, passed), 2 for bad arguments.\n";

// Every argument error ends here: the reason first, the usage after it, and exit status 2, the
// status the usage text gives for bad arguments.
int usageError(const std::string& why) {
    std::fprintf(stderr, "tidelink-cli: %s\n%s", why.c_str(), usageText);
    return 2;
}

// Value-taking options refuse a missing or unfit value with one line saying what they need.
using Needs = std::map<std::string, std::string>;

// A whole number from `low` to `high`, stored times `scale`.
void numberOption(CLI::App& command, Needs& needs, const std::string& name, long low, long high,
                  const std::string& need, int& target, int scale = 1) {
    // Recorded so that main can print this line instead of CLI11's wording when the option comes
    // last and has no value.
    needs[name] = need;
    // The value is taken as text and checked here rather than by CLI11's conversion, so every
    // refusal reads as `need`. `target` is captured by reference because the callback runs later,
    // during parse. Example: "--wait 3" with scale 1000 stores 3000.
    command.add_option_function<std::string>(name, [=, &target](const std::string& v) {
        long n = 0;
        // ValidationError is a CLI11 ParseError, so main prints `need` and returns 2.
        if (!parseNumber(v, low, high, n)) throw CLI::ValidationError(need);
        target = int(n) * scale;
    });
}

// A text of `shortest` to `longest` characters.
void textOption(CLI::App& command, Needs& needs, const std::string& name, size_t shortest, size_t longest,
                const std::string& need, std::string& target) {
    needs[name] = need;
    // The length is counted in bytes of the string; a `shortest` of 0 lets an empty value through.
    command.add_option_function<std::string>(name, [=, &target](const std::string& v) {
        if (v.size() < shortest || v.size() > longest) throw CLI::ValidationError(need);
        target = v;
    });
}

// The first argument the command did not take, as the line that refuses it; empty when none.
std::string leftOver(const CLI::App& command) {
    // Unmatched arguments are kept rather than refused by CLI11, so they surface here and are
    // refused one at a time, the first one named.
    const std::vector<std::string> rest = command.remaining();
    if (rest.empty()) return "";
    return "unknown option '" + rest.front() + "'";
}

}  // namespace

int main(int argc, char** argv) {
    // A bare invocation gets the same refusal as one that names no command at all.
    if (argc < 2) return usageError("no command given");

    // Options and commands are matched by CLI11; the checks of values and the refusals are ours,
    // each refusal one line followed by the usage text. A repeated option keeps its last value.
    CLI::App app("a server browser and a battle bot for Korvane LAN servers", "tidelink-cli");
    // Without this CLI11 would throw on extra words with its own message; keeping them lets the
    // checks after parse refuse them in the tool's wording.
    app.allow_extras();
    // Applies to the options added after this call, so "--ships 2 --ships 5" leaves 5.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    Needs needs;
    CLI::App* help = app.add_subcommand("help");

    ScanOptions scan;
    std::vector<std::string> scanServers;
    CLI::App* scanCommand = app.add_subcommand("scan");
    scanCommand->add_option("host:port", scanServers);
    scanCommand->add_flag("--json", scan.json);
    // A callback rather than a flag variable: broadcast stays on unless the option is given.
    scanCommand->add_flag_callback("--no-broadcast", [&] { scan.broadcast = false; });
    scanCommand->add_flag("--verbose", scan.verbose);
    // Seconds on the command line, milliseconds in ScanOptions: "--wait 2" stores 2000.
    numberOption(*scanCommand, needs, "--wait", 1, 60, "--wait needs seconds from 1 to 60", scan.waitMs, 1000);

    PlayOptions play;
    std::vector<std::string> playServers;
    CLI::App* playCommand = app.add_subcommand("play");
    playCommand->add_option("host:port", playServers);
    textOption(*playCommand, needs, "--name", 1, 20, "--name needs 1 to 20 characters", play.name);
    textOption(*playCommand, needs, "--password", 0, 24, "--password needs at most 24 characters", play.password);
    numberOption(*playCommand, needs, "--ships", 1, 127, "--ships needs a number from 1 to 127", play.ships);
    numberOption(*playCommand, needs, "--bots", 1, 50, "--bots needs a number from 1 to 50", play.bots);
    numberOption(*playCommand, needs, "--battles", 1, 100, "--battles needs a number from 1 to 100", play.battles);
    numberOption(*playCommand, needs, "--timeout", 1, 86400, "--timeout needs seconds from 1 to 86400", play.timeoutS);
    // 0 is accepted, so the bots can leave as soon as each one is in battle.
    numberOption(*playCommand, needs, "--quit-after", 0, 86400, "--quit-after needs seconds from 0 to 86400",
                 play.quitAfterS);
    playCommand->add_flag("--verbose", play.verbose);

    try {
        // Option callbacks run inside parse, so value refusals arrive as the exceptions caught
        // below.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CLI11's own help option ends here: usage on stdout and status 0, unlike an error.
        std::printf("%s", usageText);
        return 0;
    } catch (const CLI::ArgumentMismatch& e) {
        // Only an option given last can lack its value.
        const auto need = needs.find(argv[argc - 1]);
        // An option given last without its value raises ArgumentMismatch; its own need line
        // replaces CLI11's text when the last argument is one of ours.
        return usageError(need != needs.end() ? need->second : e.what());
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }

    // Words left at the top level mean the first one named no command, as in "tidelink-cli foo".
    if (!app.remaining().empty()) return usageError("unknown command '" + app.remaining().front() + "'");
    if (help->parsed()) {
        std::printf("%s", usageText);
        return 0;
    }
    if (scanCommand->parsed()) {
        if (const std::string why = leftOver(*scanCommand); !why.empty()) return usageError(why);
        for (const std::string& text : scanServers) {
            Endpoint e;
            std::string error;
            // The first address that does not parse stops the run with status 2 before anything is
            // sent.
            if (!parseEndpoint(text, e, error)) return usageError(error);
            scan.servers.push_back(e);
        }
        // Without broadcast and without addresses a scan would have nothing to ask.
        if (!scan.broadcast && scan.servers.empty()) return usageError("--no-broadcast needs at least one host:port");
        return runScan(scan);
    }
    if (playCommand->parsed()) {
        if (const std::string why = leftOver(*playCommand); !why.empty()) return usageError(why);
        if (playServers.empty()) return usageError("play needs the server's host:port");
        std::string error;
        // The first address is checked before the count, so a malformed address is reported ahead
        // of an extra one.
        if (!parseEndpoint(playServers[0], play.server, error)) return usageError(error);
        if (playServers.size() > 1) return usageError("play takes one host:port, got '" + playServers[1] + "' as well");
        return runPlay(play);
    }
    // Reached when arguments were given but none of them parsed as a command.
    return usageError("no command given");
}
