// What the network thread waits on: the wake-ups that the application's calls send, the
// one-shot timer that flushes the tail of a burst, and the socket. One implementation per
// system (thread_wait_posix.cpp, thread_wait_win32.cpp), chosen by the build.
#pragma once

#include <enet/enet.h>

#include <cstdint>

namespace pwnet {

struct ThreadWait {
#ifdef _WIN32
    void* wakeEvent = nullptr;    // auto-reset event
    void* tailTimer = nullptr;    // waitable timer; none when it could not be made
    void* socketEvent = nullptr;  // signalled by the socket's FD_READ (WSAEventSelect)
#else
    int wakeFd = -1;       // eventfd
    int tailTimerFd = -1;  // timerfd; -1 when it could not be made
#endif
};

// What ended a wait, as bits; none on a time-out.
inline constexpr unsigned kWoken = 1;
inline constexpr unsigned kTailTimerFired = 2;
inline constexpr unsigned kSocketReadable = 4;

// False when there is no way to wake the thread; the wait is then left closed. A tail timer
// that cannot be made only means that a burst's tail waits for the thread's next look.
bool openThreadWait(ThreadWait& wait, ENetSocket socket);
// After the socket is closed.
void closeThreadWait(ThreadWait& wait);
// From any thread; nothing once the wait is closed.
void wakeThread(ThreadWait& wait);
// Fires once, `us` microseconds from now (rounded up to what the system can time).
void armTailTimer(ThreadWait& wait, int64_t us);
// Waits for a wake-up, the tail timer or, when `withSocket`, a datagram on `socket`, for at
// most `timeoutUs`. Wake-ups and timer firings are consumed; the socket is left to be read.
unsigned waitForWork(ThreadWait& wait, ENetSocket socket, bool withSocket, int64_t timeoutUs);

}  // namespace pwnet
