// Timers of the connections: outgoing attempts (request retries, the ENet connect once the
// cookie came), set-up deadlines and the occasional clock ping.
#include "net/transport_core.h"

namespace pwnet {

void runTimers(TransportCore& core, const Now& now) {
    // Collect first: the handlers remove connections.
    std::vector<Connection*> list;
    list.reserve(core.connections.size());
    for (auto& c : core.connections)
        list.push_back(c.get());
    for (Connection* c : list) {
        switch (c->state) {
        case ConnState::Requesting:
            if (now.ms >= c->deadlineMs) {
                failOutgoing(core, *c, ID_CONNECTION_ATTEMPT_FAILED);
            } else if (c->haveCookie) {
                if (!c->linkAsked) {
                    // Outside ENet's receive loop: the shell opens the link and calls linkOpened.
                    c->linkAsked = true;
                    Action a{Action::kLinkOpen};
                    a.connection = c->id;
                    a.address = c->address;
                    a.value = c->cookie;
                    core.out.add(a, 0);
                }
            } else if (now.ms >= c->nextRequestMs) {
                sendConnectRequest(core, now, *c);
            }
            break;
        case ConnState::Connecting:
        case ConnState::HelloWait:
        case ConnState::WelcomeWait:
            if (now.ms >= c->deadlineMs) {
                if (c->outgoing) {
                    failOutgoing(core, *c, ID_CONNECTION_ATTEMPT_FAILED);
                } else {
                    endLink(core, Action::kLinkReset, c->link, 0);
                    removeConnection(core, c);
                }
            }
            break;
        case ConnState::Connected:
            if (core.handshake.occasionalPing && now.ms >= c->nextPingMs) {
                sendTimePing(core, now, *c);
                c->nextPingMs = now.ms + kOccasionalPingMs;
            }
            break;
        }
    }
}

}  // namespace pwnet
