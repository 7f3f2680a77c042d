#include "platform/stop_request.h"

#include <csignal>

namespace platform {

namespace {

// Set by the handlers, read and cleared by the main loop: all a signal handler may touch.
volatile std::sig_atomic_t terminateAsked = 0;
volatile std::sig_atomic_t reopenAsked = 0;

extern "C" void onTerminate(int) { terminateAsked = 1; }
extern "C" void onHangUp(int) { reopenAsked = 1; }

void install(int signalNumber, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // interrupted reads and waits carry on
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void installStopHandlers() {
    install(SIGTERM, onTerminate);
    install(SIGHUP, onHangUp);
}

StopCause stopRequested() { return terminateAsked ? StopCause::terminate : StopCause::none; }

bool takeReopenRequest() {
    if (!reopenAsked)
        return false;
    reopenAsked = 0;
    return true;
}

void stopCompleted() {}

}  // namespace platform
