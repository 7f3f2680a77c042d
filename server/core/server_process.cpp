#include "server/core/server_process.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "net/rak_peer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/program_path.h"
#include "platform/stop_request.h"
#include "server/config/event_log.h"
#include "server/config/line_budget.h"
#include "server/config/server_globals.h"
#include "server/config/server_settings.h"
#include "server/core/admission.h"
#include "server/core/console.h"
#include "server/core/dispatch.h"
#include "server/core/file_bans.h"
#include "server/core/flood_guard.h"
#include "server/core/instance_lock.h"
#include "server/core/lobby.h"
#include "server/core/master_server.h"
#include "server/core/record_intake.h"
#include "server/core/status_file.h"
#include "server/pool/instance_pool.h"
#include "server/send/peer.h"
#include "server/send/traffic_report.h"
#include "server/session/session_seam.h"

using platform::consolePrint;

namespace {

constexpr uint32_t passPeriodUs = 1000;

platform::InstanceLock folderLock;
int32_t idleStopTimer = 60000;
platform::Pacer passPacer;
bool configurationLoaded = false;  // the start-up's load is done; later loads are reloads

const char* stopCauseWord(platform::StopCause cause) {
    switch (cause) {
    case platform::StopCause::terminate: return "terminate";
    case platform::StopCause::consoleClosed: return "console_closed";
    case platform::StopCause::logoff: return "logoff";
    case platform::StopCause::systemShutdown: return "system_shutdown";
    case platform::StopCause::none: break;
    }
    return "stopped";
}

void logStop() {
    logEvent("stop", "reason=%s", stopReason());
    closeEventLog();
}

// Every configuration load, in this order: the settings, the event log they name, the service
// keys (which need the transport), the line for a group file the pool leaves alone, the
// instance pool's step (which clears serverRunning when this copy must stop), and the event of
// a reload. The session runs it within each of its full resets.
void loadConfiguration() {
    if (!loadServerSettings(dataDirectory)) {
        serverRunning = false;
        noteStopReason("invalid_port");
    }
    openEventLog(programFolderPath(dataDirectory, serverSettings.eventLog));
    loadFileBans();
    loadMasterServer();
    if (groupFileUnused(serverSettings))
        consolePrint("Group file %s is not used: group_name is empty\n", serverSettings.groupFile.c_str());
    instancePoolStep(serverRunning);
    if (configurationLoaded)
        logEvent("reload", "port=%d game_type=%d", serverSettings.port, serverSettings.gameType);
    configurationLoaded = true;
}

// What a fresh process starts with, so that one test process can start the server again.
void resetProcessState() {
    resetServerGlobals();
    resetTrafficCounts();
    resetLobbyCounters();
    resetInstancePool();
    resetFloodGuard();
    resetAdmission();
    resetLineBudgets();
    resetRecordIntake();
    resetStatusFile();
    idleStopTimer = 60000;
    passPacer = platform::Pacer{};
    resetServerSettings();
    resetFileBans();
    resetConsole();
    configurationLoaded = false;
    sessionStart(SessionServices{&loadConfiguration});
}

}  // namespace

int32_t idleStopTimeLeft() { return idleStopTimer; }

int serverStartup(const char* argv0) {
    platform::installStopHandlers();
    const platform::ProgramPath path = platform::programPathFrom(argv0 ? argv0 : "");
    return serverStartupIn(path.folder, path.fileName);
}

int serverStartupIn(const std::string& folder, const std::string& fileName) {
    resetProcessState();
    programFileName = fileName;
    dataDirectory = folder;
    instanceName = platform::lastPathComponent(dataDirectory);

    switch (acquireInstanceLock(dataDirectory, folderLock)) {
    case platform::LockResult::Held: break;
    case platform::LockResult::AlreadyHeld: return 0;  // another copy runs from this folder
    case platform::LockResult::CreationFailed: return 1;
    }
    platform::changeDirectory(dataDirectory);
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // The first configuration load, in the session's first reset, applies its service keys on
    // this transport.
    rakPeer = RakNetworkFactory::GetRakPeerInterface();
    rakPeer->InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
    rakPeer->SetIncomingPassword("", 0);

    sessionReset();

    const ServerSettings& settings = serverSettings;
    if (serverRunning) {
        consolePrint("Welcome to Korvane LAN server.\n\n");
        consolePrint("Starting up the server...)\n");
        consolePrint("(You might see firewall message about portwarden.exe, allow it to operate)\n");
        SocketDescriptor socket(static_cast<unsigned short>(settings.port), "");
        serverRunning = rakPeer->Startup(50, 30, &socket, 1);
        rakPeer->SetMaximumIncomingConnections(50);
    }
    if (!serverRunning) {
        noteStopReason("start_failed");
        logStop();
        consolePrint("Server failed to start.  Terminating.\n");
        for (int i = 0; i < 5; ++i)
            platform::sleepMs(1000);
        return 1;
    }
    consolePrint("\nServer is now running in %s\n...Listening port: %i ", rakPeer->GetLocalIP(0), settings.port);
    rakPeer->SetOccasionalPing(true);
    consolePrint("\nGame type is %s", bannerGameTypeName(settings.gameType));
    consolePrint("\n\nType 'quit' to exit and 'help' to get more commands...\n");
    logEvent("start", "port=%d game_type=%d version=%s", settings.port, settings.gameType, serverVersion);
    sessionOpen();
    return -1;
}

bool serverPass() {
    if (!serverRunning)
        return false;
    // What the pass prints is written once, at its end.
    platform::ConsoleBatch output;
    const SessionPass session = sessionTick();

    if (!serverSettings.clanserver) {
        if (session.playerCount == 0)
            idleStopTimer -= static_cast<int32_t>(std::min<uint32_t>(session.elapsedMs, 0x7FFFFFFF));
        else
            idleStopTimer = 60000;
    }
    if (idleStopTimer < 0) {
        serverRunning = false;
        noteStopReason("idle");
    }

    floodPass();
    lineBudgetPass();
    // Does nothing unless status_file is set (or was, until the last load).
    statusFilePass();

    // Passes keep a steady 1 ms cadence: the pass's own work comes off the wait.
    platform::waitForNextPeriod(passPacer, passPeriodUs);

    if (platform::takeReopenRequest())
        reopenEventLog();
    // A stop asked by the system ends the loop as the console's quit does.
    if (const platform::StopCause cause = platform::stopRequested(); cause != platform::StopCause::none) {
        consolePrint("Quitting.\n");
        noteStopReason(stopCauseWord(cause));
        return false;
    }

    switch (pollConsole()) {
    case ConsoleOutcome::Quit:
        noteStopReason("quit");
        return false;
    case ConsoleOutcome::PassEnds: return true;
    case ConsoleOutcome::GoOn: break;
    }

    takeRecords();
    return true;
}

int serverShutdown() {
    statusFileShutdown();
    rakPeer->Disconnect(300, 0);
    RakNetworkFactory::DestroyRakPeerInterface(rakPeer);
    rakPeer = nullptr;
    instancePoolShutdown();
    platform::releaseNamedLock(folderLock);
    logStop();
    platform::stopCompleted();
    return 0;
}
