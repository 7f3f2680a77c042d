/*
 * Handles LogIn records and the master server's login verdicts. The flood guard screens each LogIn
 * first. An editionFlag of 0 then checks the player limit and the server password; any other value
 * checks the account list and writes a login log for that user name. Admitting verdicts mark the
 * connection as logged in for the flood guard and admit it. Every verdict is logged as an event
 * and sent back as a login-result notifier.
 */
#include "server/core/login.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/printable_text.h"
#include "protocol/login_verdicts.h"
#include "protocol/notifier_codes.h"
#include "protocol/records.h"
#include "protocol/text.h"
#include "server/config/account_list.h"
#include "server/config/event_log.h"
#include "server/config/server_globals.h"
#include "server/config/server_settings.h"
#include "server/config/settings.h"
#include "server/core/admission.h"
#include "server/core/flood_guard.h"
#include "server/core/lobby.h"
#include "server/send/peer.h"
#include "server/send/send.h"
#include "server/session/session_seam.h"

using platform::consolePrint;

namespace {

bool needsEscape(unsigned char c, bool escapeDots) {
    // Control characters, characters used in paths and file names, and '%' itself are escaped, so
    // each escape reads back to exactly one byte.
    if (c < 0x20 || c == 0x7F)
        return true;
    switch (c) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
    case '%': return true;
    case '.': return escapeDots;
    default: return false;
    }
}

std::string loginStamp() {
    const platform::CalendarTime t = platform::localNow();
    char text[32];
    // Each field is reduced to two digits, so the text always fits in 17 characters.
    std::snprintf(text, sizeof text, "%02d/%02d/%02d_%02d:%02d:%02d", t.month % 100, t.day % 100, t.year % 100,
                  t.hour % 100, t.minute % 100, t.second % 100);
    return text;
}

void sendVerdict(const SystemAddress& to, int verdict) { sendNotifier(to, KSTMP::ntf_login_result, verdict); }

}  // namespace

std::string loginLogName(const std::string& userName) {
    if (userName.empty())
        return "%";
    // Dots are escaped only when the name is "." or contains "..". So "a.b" stays as it is, while
    // "a..b" becomes "a%2E%2Eb".
    const bool escapeDots = userName == "." || userName.find("..") != std::string::npos;
    std::string name;
    for (unsigned char c : userName) {
        if (needsEscape(c, escapeDots)) {
            char escaped[4];
            // Each escaped byte becomes '%' and two upper-case hex digits; '/' becomes "%2F".
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        } else {
            name += static_cast<char>(c);
        }
    }
    return name;
}

void writeLoginLog(const std::string& userName, const SystemAddress& sender, bool success) {
    const std::string path = dataDirectory + "/logins/" + loginLogName(userName) + ".log";
    const std::string stamp = loginStamp();
    Settings store;
    store.load(path);
    std::vector<std::string> keys;
    store.listKeys("IPs", keys);
    // The new entry's key is the number of keys already under IPs. With three addresses stored, it
    // is "3". The time stamp then maps to that key.
    const std::string entry = std::to_string(keys.size());
    store.setString("IPs", entry, addressText(sender));
    store.setString(success ? "Login_success" : "Login_failed", stamp, entry);
    store.save(path);
}

void handleLogIn(const SystemAddress& sender, KSTMP::LogIn* record) {
    // A login the flood guard drops gets no reply at all.
    if (!floodLoginAllowed(sender))
        return;
    const std::string userName = protocol::readText(record->userName);
    const std::string password = protocol::readText(record->password);
    consolePrint("Log in: %s\n", platform::printableText(userName).c_str());
    const ServerSettings& settings = serverSettings;
    int verdict;
    if (record->editionFlag == 0) {
        // The full check comes before the password check, so a server at its limit answers full
        // even to the right password.
        if (sessionStanding(sender).playerCount >= settings.playerLimit) {
            verdict = protocol::verdictFull;
            consolePrint("game is full\n");
        } else if (settings.password.empty()) {
            verdict = protocol::verdictOpen;
        } else if (password == settings.password) {
            verdict = protocol::verdictAccepted;
            consolePrint("accepted\n");
        } else {
            verdict = protocol::verdictDeclined;
            consolePrint("declined\n");
        }
    } else {
        consolePrint("login lumio version\n");
        const std::string stored = lookupPassword(dataDirectory, userName);
        // An empty password never matches, even when the account lookup returns empty text.
        const bool ok = !password.empty() && password == stored;
        verdict = ok ? protocol::verdictAccepted : protocol::verdictDeclined;
        writeLoginLog(userName, sender, ok);
    }
    // Only open and accepted verdicts admit the connection.
    if (verdict == protocol::verdictOpen || verdict == protocol::verdictAccepted) {
        floodLoggedIn(sender);
        admitConnection(sender);
    }
    // verdict: the login-result code sent (1 open, 2 accepted, 3 declined, 4 full).
    logEvent("login", "name=%s address=%s verdict=%d", eventText(userName).c_str(), addressText(sender), verdict);
    sendVerdict(sender, verdict);
    // Only an accepted verdict, not an open one, is followed by a fresh game-type record.
    if (verdict == protocol::verdictAccepted)
        sendGameType(sender);
}

void handleVerifyLoginResult(const SystemAddress&, KSTMP::VerifyLoginResult* record) {
    const bool success = record->success != 0;
    consolePrint(success ? "login success\n" : "login failed\n");
    const SystemAddress player = record->player.toSystemAddress();
    // Only a connection is admitted: an address that is not connected is no one's to act with.
    if (success && rakPeer->IsConnected(player, true)) {
        floodLoggedIn(player);
        admitConnection(player);
    }
    const int verdict = success ? protocol::verdictAccepted : protocol::verdictDeclined;
    // The master server's verdict carries no name; `from=master` tells it from the server's own.
    logEvent("login", "address=%s verdict=%d from=master", addressText(player), verdict);
    // The verdict goes to the player the record names, not to the master server that sent it.
    sendVerdict(player, verdict);
}
