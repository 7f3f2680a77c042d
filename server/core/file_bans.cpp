/*
 * Keeps two lists of ban patterns beside the transport's own ban list. fileBans holds what the
 * file applied or the console saved to it; consoleBans holds console bans that were not saved.
 * loadFileBans brings the transport into line with the file and lifts only file bans that the file
 * dropped and the console does not also hold. resetFileBans has to run along with a new transport,
 * so that patterns from an earlier transport are not lifted from it.
 */
#include "server/core/file_bans.h"

#include <algorithm>
#include <string>
#include <vector>

#include "net/ban_list.h"
#include "net/rak_peer.h"
#include "platform/console.h"
#include "platform/printable_text.h"
#include "server/config/ban_file.h"
#include "server/config/server_globals.h"
#include "server/config/server_settings.h"
#include "server/send/peer.h"

using platform::consolePrint;

namespace {

std::vector<std::string> fileBans;     // applied from the file (or saved to it)
std::vector<std::string> consoleBans;  // typed at the console without a ban file

bool holds(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

std::string banFilePath() { return programFolderPath(dataDirectory, serverSettings.banFile); }

}  // namespace

void resetFileBans() {
    fileBans.clear();
    consoleBans.clear();
}

void loadFileBans() {
    // Without a transport nothing is read or applied, and the lists stay as they were.
    if (!rakPeer) return;
    BanFile file;
    // With no ban file configured, the file object stays empty, so every earlier file ban that the
    // console does not also hold is lifted.
    if (!serverSettings.banFile.empty()) {
        const std::string path = banFilePath();
        if (readBanFile(path, file) == BanFileRead::failed) {
            consolePrint("Cannot read the ban file %s; its bans stay as they were\n", path.c_str());
            return;
        }
        for (const BanFileError& error : file.errors)
            consolePrint("Ban file %s line %d is no address pattern, skipped: %s\n", path.c_str(), error.line,
                         platform::printableText(error.text).c_str());
    }
    for (const std::string& old : fileBans)
        if (!holds(file.patterns, old) && !holds(consoleBans, old)) rakPeer->RemoveFromBanList(old.c_str());
    // Every pattern is added again on each load, including those already applied by an earlier
    // load.
    for (const std::string& pattern : file.patterns) rakPeer->AddToBanList(pattern.c_str(), 0);
    fileBans = std::move(file.patterns);
}

bool keepConsoleBan(const char* text) {
    int16_t octets[4];
    const bool accepted = pwnet::parseBanPattern(text, octets);
    if (serverSettings.banFile.empty()) {
        // Without a ban file, an accepted pattern is kept only as a console ban. The function
        // returns false because nothing was saved.
        if (accepted && !holds(consoleBans, text)) consoleBans.push_back(text);
        return false;
    }
    const std::string path = banFilePath();
    if (!accepted) {
        consolePrint("IP %s is no address pattern: not saved to the ban file\n", text);
        return false;
    }
    if (!appendBanLine(path, text)) {
        consolePrint("IP %s not saved: cannot write the ban file %s\n", text, path.c_str());
        // After a failed write the ban is kept as a console ban, so a later load does not lift it
        // even though the file lacks it.
        if (!holds(consoleBans, text)) consoleBans.push_back(text);
        return false;
    }
    if (!holds(fileBans, text)) fileBans.push_back(text);
    return true;
}
