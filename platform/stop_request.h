// Requests from the system to stop or to reopen log files, taken by the main loop between passes.
// POSIX: SIGTERM asks to stop, SIGHUP to reopen; SIGINT keeps its default action (the process
// ends at once). Windows: the console's close event, a logoff and a system shutdown ask to stop;
// Ctrl+C and Ctrl+Break keep their default (the process ends at once).
#pragma once

namespace platform {

enum class StopCause {
    none,
    terminate,       // SIGTERM
    consoleClosed,   // the console window was closed
    logoff,          // the user of an interactive run logs off
    systemShutdown,  // the system shuts down
};

// Installs the handlers. Called once, at the program's start-up.
void installStopHandlers();

// What asked the process to stop first; none while nothing did.
StopCause stopRequested();
// True once after each request to reopen log files.
bool takeReopenRequest();

// Tells a waiting stop handler that the shutdown is done. Windows: the console event handler
// holds the process (the system ends it when the handler returns) until then, for at most a few
// seconds, within the system's grace time. POSIX: nothing to do.
void stopCompleted();

}  // namespace platform
