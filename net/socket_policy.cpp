#include "net/socket_policy.h"

namespace pwnet {

SocketTurn decideSocket(SocketPolicy& p, SocketCall call, int64_t nowUs, bool socketReadable, int64_t idleWaitUs) {
    SocketTurn turn;
    switch (call) {
    case SocketCall::Send:
        p.sendStreak = nowUs - p.lastSendUs < kHardPollingUs ? p.sendStreak + 1 : 0;
        p.lastSendUs = nowUs;
        // A stream takes its acknowledgements in itself, now and then.
        if (streaming(p) && nowUs - p.appServicedUs >= kSendServiceUs) {
            p.appWaitUs = kSendingAppWaitUs;
            p.appServicedUs = nowUs;
            turn.service = true;
        }
        break;
    case SocketCall::EmptyReceive: {
        const bool pollingHard = nowUs - p.lastEmptyReceiveUs < kHardPollingUs;
        p.lastEmptyReceiveUs = nowUs;
        if (pollingHard) {
            p.appWaitUs = kPollingAppWaitUs;
            p.appServicedUs = nowUs;
        } else if (nowUs - p.appServicedUs < kHardPollingUs) {
            // Back after a pause: the application polls at intervals now. The socket goes back to
            // the thread at once, not when its sleep ends.
            p.appServicedUs = nowUs - kHardPollingUs;
            turn.wakeThread = true;
        }
        // One that polls at intervals makes no system call while nothing arrives.
        turn.service = socketReadable || pollingHard;
        break;
    }
    case SocketCall::ThreadWait: {
        // While the application takes the socket in itself, a wake-up for every datagram would
        // only take a core from it: the thread waits for its wake-ups and timer alone, and looks
        // again shortly.
        const bool appServices = nowUs - p.appServicedUs < kHardPollingUs;
        turn.watchSocket = !appServices;
        turn.waitUs = appServices ? p.appWaitUs : idleWaitUs;
        break;
    }
    }
    return turn;
}

}  // namespace pwnet
