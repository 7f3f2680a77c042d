// Who takes in what the socket holds. The network thread does, as datagrams come; an application
// that polls or sends without pause takes it in itself on its own calls, and the thread then only
// looks now and then whether that still holds. One pure decision; the shell keeps the state under
// its lock and publishes to the thread the two values that the thread reads.
#pragma once

#include <cstdint>

namespace pwnet {

// An application that calls again within this time is polling (or sending) without pause.
inline constexpr int64_t kHardPollingUs = 200;
// Sends that count as sending without pause: this many in a row, each within kHardPollingUs of
// the one before (a server's handful of sends in one pass are not). Such sends look at the socket
// (for acknowledgements) every kSendServiceUs.
inline constexpr unsigned kStreamSends = 16;
inline constexpr int64_t kSendServiceUs = 50;
// How long the network thread sleeps while the application takes the socket in, before it looks
// whether the application still does. One that polls for input without pause usually goes on
// doing so; one that sends a stream often stops to wait, and its acknowledgements must then be
// taken in soon, or its send window stays shut.
inline constexpr int64_t kPollingAppWaitUs = 4000;
inline constexpr int64_t kSendingAppWaitUs = 300;

struct SocketPolicy {
    // When the application last took the socket in itself, and how long the thread waits
    // meanwhile: what the thread reads.
    int64_t appServicedUs = -1'000'000'000;
    int64_t appWaitUs = kPollingAppWaitUs;
    // The application's own pace: when Receive last found nothing queued, when Send last returned.
    int64_t lastEmptyReceiveUs = -1'000'000'000;
    int64_t lastSendUs = -1'000'000'000;
    unsigned sendStreak = 0;  // sends in a row within kHardPollingUs of each other
};

enum class SocketCall {
    Send,          // the application sent a message
    EmptyReceive,  // the application asked for input with nothing queued
    ThreadWait,    // the network thread is about to wait
};

struct SocketTurn {
    bool service = false;      // Send, EmptyReceive: the caller takes in what the socket holds now
    bool wakeThread = false;   // EmptyReceive: the socket goes back to the thread at once
    bool watchSocket = false;  // ThreadWait: the thread wakes for datagrams too
    int64_t waitUs = 0;        // ThreadWait: the longest the thread waits
};

// `socketReadable`: the thread found the socket readable since the application last looked
// (EmptyReceive). `idleWaitUs`: the thread's wait while it takes datagrams in itself (ThreadWait).
SocketTurn decideSocket(SocketPolicy& p, SocketCall call, int64_t nowUs, bool socketReadable, int64_t idleWaitUs);

// Sends that form a stream leave their tail to the thread's next look, within kSendingAppWaitUs.
inline bool streaming(const SocketPolicy& p) { return p.sendStreak >= kStreamSends; }

}  // namespace pwnet
