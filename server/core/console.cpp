/*
 * Runs the server console's commands one line per call, without waiting for input. pollConsole
 * takes a line when one is ready, and runConsoleLine acts on exact matches. Ban is split across
 * passes: it sets banAddressPending, and later polls take the next line as the address. That
 * address is added to the peer's ban list, kept with keepConsoleBan and logged as an event.
 */
#include "server/core/console.h"

#include <cstring>

#include "net/rak_peer.h"
#include "platform/console.h"
#include "platform/printable_text.h"
#include "protocol/records.h"
#include "protocol/text.h"
#include "server/config/event_log.h"
#include "server/config/server_globals.h"
#include "server/config/server_settings.h"
#include "server/core/file_bans.h"
#include "server/pool/instance_pool.h"
#include "server/send/peer.h"
#include "server/send/send.h"
#include "server/session/session_seam.h"

using platform::consolePrint;

namespace {

void printStatistics() {
    // Statistics and ping are shown for the connection at index 0 only.
    const SystemAddress first = rakPeer->GetSystemAddressFromIndex(0);
    char text[platform::consoleLineCapacity];
    StatisticsToString(rakPeer->GetStatistics(first), text, 2);
    consolePrint("%s", text);
    consolePrint("Ping %i\n", rakPeer->GetAveragePing(first));
}

// "ban" asked for an address that has not come yet: the next line is taken as it, in the pass it
// arrives in, while the loop goes on meanwhile.
bool banAddressPending = false;

// Bans the address once its line is there (the end of input gives the empty address); false
// while it is not.
bool takeBanAddress() {
    char address[platform::consoleLineCapacity] = {0};
    const platform::ConsoleInput input = platform::pollConsoleLine(address);
    if (input == platform::ConsoleInput::NoLine)
        return false;
    if (input != platform::ConsoleInput::Line)
        address[0] = '\0';
    banAddressPending = false;
    rakPeer->AddToBanList(address, 0);
    consolePrint("IP %s added to ban list.\n", address);
    const bool saved = keepConsoleBan(address);
    logEvent("ban", "address=%s saved=%d", eventText(address).c_str(), saved ? 1 : 0);
    return true;
}

void ban() {
    consolePrint("Enter IP to ban.  You can use * as a wildcard\n");
    banAddressPending = true;
    takeBanAddress();  // an address typed ahead (a pipe holding both lines) is taken at once
}

void printStatus() {
    const ServerSettings& settings = serverSettings;
    consolePrint("Game type is %i\n", settings.gameType);
    consolePrint("DcAllowed = %i\n", settings.dcAllowed ? 1 : 0);
    consolePrint("RtsAllowed = %i\n", settings.rtsAllowed ? 1 : 0);
    consolePrint("SlotsAvailable = %i\n", settings.maxShipSlots);
    // requiredVersion is promoted to double to match %f; -1 means no load has set it.
    consolePrint("RequiredVersion = %f\n", static_cast<double>(settings.requiredVersion));
    int number = 1;
    // Players are numbered from 1 in snapshot order, with their names made printable first.
    for (const SessionPlayerView& player : sessionSnapshot().players)
        consolePrint("%i. %s %s\n", number++, platform::printableText(player.name).c_str(), addressText(player.address));
}

}  // namespace

ConsoleOutcome runConsoleLine(const char* line) {
    // A line must equal a command exactly, so trailing text or different case does not match.
    const auto is = [line](const char* command) { return std::strcmp(line, command) == 0; };
    if (is("reset"))
        sessionReset();
    else if (is("quit") || is("exit")) {
        consolePrint("Quitting.\n");
        return ConsoleOutcome::Quit;
    } else if (is("stat"))
        printStatistics();
    else if (is("ping") || is("kick"))
        ;
    else if (is("ban"))
        ban();
    else if (is("mirror on")) {
        consolePrint("Setting mirror mode ON\n");
        mirrorMode = true;
    } else if (is("mirror off")) {
        consolePrint("Setting mirror mode OFF\n");
        mirrorMode = false;
    } else if (is("wakeup")) {
        consolePrint("Starting servers manually\n");
        wakeServers();
    } else if (is("status"))
        printStatus();
    else
        return ConsoleOutcome::GoOn;
    return ConsoleOutcome::PassEnds;
}

ConsoleOutcome pollConsole() {
    // While an address is awaited no command is read: the next line goes to the ban.
    if (banAddressPending)
        return takeBanAddress() ? ConsoleOutcome::PassEnds : ConsoleOutcome::GoOn;
    char line[platform::consoleLineCapacity];
    if (platform::pollConsoleLine(line) != platform::ConsoleInput::Line)
        return ConsoleOutcome::GoOn;
    return runConsoleLine(line);
}

void resetConsole() { banAddressPending = false; }
