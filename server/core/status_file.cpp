/*
 * Keeps a JSON status document on disk in step with the session. Each statusFilePass checks the
 * configured path against the one in use and takes a snapshot. It writes when statusWriteDue sees
 * a changed snapshot or five seconds gone, and replaceWithDocument puts the file in place through
 * a temporary file. Shared state holds the last write mark, the battle start and whether writes
 * fail, and writeStopped leaves a final not-running document before a path is dropped.
 */
#include "server/core/status_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "platform/file_access.h"
#include "platform/file_replace.h"
#include "platform/printable_text.h"
#include "platform/process_id.h"
#include "protocol/phases.h"
#include "protocol/wire_names.h"
#include "server/config/event_log.h"
#include "server/config/server_globals.h"
#include "server/config/server_settings.h"
#include "server/session/session_seam.h"

using platform::consolePrint;

namespace {

struct StatusFileState {
    std::string key;   // status_file as configured when the path was taken
    std::string path;  // where documents go; empty while off
    StatusWriteMark last;
    std::optional<std::string> battleStarted;
    bool failing = false;
};

StatusFileState state;

StatusSnapshot takeSnapshot(const SessionSnapshot& session) {
    StatusSnapshot s;
    s.pid = platform::processId();
    s.port = serverSettings.port;
    s.gameType = serverSettings.gameType;
    s.phase = session.phase;
    for (const SessionPlayerView& player : session.players)
        s.players.push_back({player.name, player.team, player.reservedSlots});
    s.freeSlots = session.freeSlots;
    s.battleStarted = state.battleStarted;
    return s;
}

void write(const StatusSnapshot& snapshot) {
    // The mark is taken before the attempt, so a failed write is retried only when the snapshot
    // changes or statusRefreshMs pass, not at every pass.
    state.last = {snapshot, platform::tickCount()};
    std::string reason;
    const bool written = replaceWithDocument(state.path, statusDocument(snapshot, platform::utcNow()), reason);
    if (!written && !state.failing)
        consolePrint("Cannot write the status file %s: %s\n", state.path.c_str(), reason.c_str());
    else if (written && state.failing)
        consolePrint("Status file %s written again\n", state.path.c_str());
    state.failing = !written;
}

// A last document at the current path, then off.
void writeStopped() {
    if (state.path.empty()) return;
    StatusSnapshot last = takeSnapshot(sessionSnapshot());
    last.running = false;
    last.players.clear();
    last.battleStarted.reset();
    write(last);
    state.path.clear();
    state.key.clear();
    state.last = {};
    state.failing = false;
}

}  // namespace

std::string statusDocument(const StatusSnapshot& snapshot, const platform::CalendarTime& written) {
    // ordered_json keeps insertion order, so every document lists its fields in the order written
    // here.
    nlohmann::ordered_json doc;
    doc["running"] = snapshot.running;
    doc["pid"] = snapshot.pid;
    doc["port"] = snapshot.port;
    doc["game_type"] = snapshot.gameType;
    doc["game_type_name"] = bannerGameTypeName(snapshot.gameType);
    doc["phase"] = snapshot.phase;
    doc["phase_name"] = protocol::phaseName(static_cast<uint32_t>(snapshot.phase));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const StatusPlayer& p : snapshot.players)
        list.push_back({{"name", platform::printableUtf8(p.name)}, {"team", p.team}, {"reserved_slots", p.reservedSlots}});
    doc["player_count"] = snapshot.players.size();
    doc["players"] = std::move(list);
    doc["free_slots"] = snapshot.freeSlots;
    // A battle that has not started is written as JSON null rather than left out.
    doc["battle_started"] = snapshot.battleStarted ? nlohmann::ordered_json(*snapshot.battleStarted) : nullptr;
    doc["version"] = serverVersion;
    doc["written"] = isoUtcText(written);
    // Indented by two spaces, with a closing newline.
    return doc.dump(2) + "\n";
}

bool statusWriteDue(const StatusWriteMark& last, const StatusSnapshot& now, uint32_t nowTick) {
    // Any differing field is a change, and so is the players' order.
    return !last.snapshot || *last.snapshot != now || static_cast<uint32_t>(nowTick - last.tick) >= statusRefreshMs;
}

bool replaceWithDocument(const std::string& path, const std::string& document, std::string& reason) {
    const std::string temporary = path + ".tmp";
    FILE* file = platform::openFile(temporary, "wb");
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(document.data(), 1, document.size(), file) == document.size() && std::fflush(file) == 0;
    if (!ok) reason = std::strerror(errno);
    // A close error is taken only when the earlier steps succeeded, so the first failure's reason
    // is the one kept.
    if (std::fclose(file) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (ok && platform::replaceFile(temporary, path, reason))
        return true;
    // Reached on every failure, a failed rename included, so the temporary file is removed in each
    // case.
    platform::removeFile(temporary);
    return false;
}

void statusFilePass() {
    if (serverSettings.statusFile != state.key) {
        // writeStopped does nothing when no path was in use, so the first pass with status_file
        // set only takes the path.
        writeStopped();  // the document at a path no longer configured says so
        state.key = serverSettings.statusFile;
        state.path = state.key.empty() ? std::string() : programFolderPath(dataDirectory, state.key);
    }
    if (state.path.empty()) return;
    const SessionSnapshot session = sessionSnapshot();
    // The battle start is stamped at the first pass outside the reservations phase and cleared on
    // return to it.
    if (session.phase == static_cast<int>(protocol::phaseReservations))
        state.battleStarted.reset();
    else if (!state.battleStarted)
        state.battleStarted = isoUtcText(platform::utcNow());
    const StatusSnapshot snapshot = takeSnapshot(session);
    if (statusWriteDue(state.last, snapshot, platform::tickCount()))
        write(snapshot);
}

void statusFileShutdown() { writeStopped(); }

void resetStatusFile() { state = StatusFileState{}; }
