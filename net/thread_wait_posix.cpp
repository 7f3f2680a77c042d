// The network thread's wait on Linux: an eventfd for wake-ups, a timerfd for the tail flush,
// and ppoll on those and the socket.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "net/thread_wait.h"

namespace pwnet {

bool openThreadWait(ThreadWait& wait, ENetSocket) {
    // Non-blocking, so reading a zero counter fails instead of stalling the thread.
    wait.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wait.wakeFd < 0)
        return false;
    // On failure tailTimerFd stays -1 and true is still returned; armTailTimer then does nothing.
    wait.tailTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    return true;
}

void closeThreadWait(ThreadWait& wait) {
    if (wait.wakeFd >= 0)
        ::close(wait.wakeFd);
    // Reset to -1, so a second close or a later wakeThread does nothing.
    wait.wakeFd = -1;
    if (wait.tailTimerFd >= 0)
        ::close(wait.tailTimerFd);
    wait.tailTimerFd = -1;
}

void wakeThread(ThreadWait& wait) {
    if (wait.wakeFd >= 0) {
        uint64_t one = 1;
        // Adds one to the counter; wake-ups before the next read merge into one.
        ssize_t r = ::write(wait.wakeFd, &one, sizeof one);
        (void)r;
    }
}

void armTailTimer(ThreadWait& wait, int64_t us) {
    if (wait.tailTimerFd < 0)
        return;
    if (us < 1)
        us = 1;  // a zero time would disarm it
    itimerspec when{};
    // Example: 1500000 us gives 1 s and 500000000 ns; it_interval stays zero, so it fires once.
    when.it_value.tv_sec = static_cast<time_t>(us / 1000000);
    when.it_value.tv_nsec = static_cast<long>(us % 1000000 * 1000);
    timerfd_settime(wait.tailTimerFd, 0, &when, nullptr);
}

unsigned waitForWork(ThreadWait& wait, ENetSocket socket, bool withSocket, int64_t timeoutUs) {
    pollfd fds[3];
    // With tailTimerFd at -1, ppoll ignores this entry.
    fds[0] = pollfd{wait.wakeFd, POLLIN, 0};
    fds[1] = pollfd{wait.tailTimerFd, POLLIN, 0};
    fds[2] = pollfd{static_cast<int>(socket), POLLIN, 0};
    // Clamped to zero, ppoll returns at once.
    if (timeoutUs < 0)
        timeoutUs = 0;
    const timespec timeout{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>(timeoutUs % 1000000 * 1000)};
    ::ppoll(fds, withSocket ? 3 : 2, &timeout, nullptr);
    unsigned fired = 0;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents & POLLIN) {
            uint64_t count;
            // Reading resets the eventfd counter or the timerfd expirations, so the same event
            // cannot end the next wait.
            ssize_t r = ::read(fds[i].fd, &count, sizeof count);
            (void)r;
            fired |= i == 0 ? kWoken : kTailTimerFired;
        }
    }
    if (withSocket && (fds[2].revents & POLLIN))
        fired |= kSocketReadable;
    return fired;
}

}  // namespace pwnet
