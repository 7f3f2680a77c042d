// Host names given to the manager, looked up inside a private network whose name server takes
// queries and never answers, as on a LAN without a reachable name server. Nothing leaves the
// machine: the name server is a silent socket on the namespace's loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/tidelink.h"
#include "protocol/text.h"
#include "test_server.h"
#include "tests/support/private_network.h"
#include "tests/support/udp_socket.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// One query, one second, no second try: a lookup of a name outside the hosts file fails after
// about a second, and every call that waited for one would take at least that.
const support::PrivateResolver resolver{"nameserver 127.0.0.1\noptions timeout:1 attempts:1\n",
                                        "127.0.0.1 harbour.test\n"};
constexpr auto nameServerTimeout = std::chrono::milliseconds(1000);

int fail(int status, const std::string& what) {
    std::fprintf(stderr, "name lookup child: %s\n", what.c_str());
    return status;
}

// The game's calls, each timed.
struct Timed {
    std::vector<Clock::duration> calls;
    template <class F>
    auto operator()(F f) {
        const auto start = Clock::now();
        auto result = f();
        calls.push_back(Clock::now() - start);
        return result;
    }
    Clock::duration longest() const { return *std::max_element(calls.begin(), calls.end()); }
    Clock::duration shortest() const { return *std::min_element(calls.begin(), calls.end()); }
};

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

int lookUpInChild() {
    const support::udp::Socket nameServer = support::udp::open(support::udp::loopback(), 53);
    TestServer named, linked;
    if (nameServer == support::udp::none || !named.started || !linked.started) return fail(2, "no sockets");
    std::vector<std::string> lines, queries;
    bool linksSent = false;
    RAROREzovedodidAdizora client;
    client.openConnection();

    Timed adds, updates;
    // The first name is in the hosts file, the others go to the name server.
    for (const char* name : {"harbour.test", "unknown-1.test", "unknown-2.test"}) {
        const int port = name[0] == 'h' ? named.port() : 61116;
        if (!adds([&] { return client.addConnection(name, port); }))
            return fail(3, std::string("addConnection(") + name + ") returned false");
    }
    auto done = [&] {
        size_t failed = 0;
        for (const std::string& l : lines) failed += l.rfind("MP: Error -> Failed to resolve host unknown-", 0) == 0;
        return failed == 3 && linked.count(ID_NEW_INCOMING_CONNECTION) == 1;
    };
    // The lookups take about a second each, one after the other.
    support::waitUntil(done, 10 * nameServerTimeout, std::chrono::milliseconds(1), [&] {
        updates([&] {
            client.update(0.0f);
            return 0;
        });
        char line[511];
        while (client.getMessage(line)) lines.push_back(line);
        named.pump();
        linked.pump();
        char query[512];
        for (long n; (n = support::udp::receiveFrom(nameServer, query, sizeof query)) > 0;)
            queries.emplace_back(query, size_t(n));
        if (!linksSent && named.count(ID_NEW_INCOMING_CONNECTION) == 1) {
            // The connected server names two more: one in the hosts file, one unknown.
            const SystemAddress to = named.last(ID_NEW_INCOMING_CONNECTION)->from;
            KSTMP::ServerLink link;
            protocol::writeText(link.ip, "harbour.test");
            link.port = linked.port();
            named.send(link, to);
            protocol::writeText(link.ip, "unknown-3.test");
            link.port = 61116;
            named.send(link, to);
            linksSent = true;
        }
        return true;
    });
    support::udp::close(nameServer);
    client.closeConnection();

    std::string printed;
    for (const std::string& l : lines) printed += "\n  " + l;
    if (!done()) return fail(4, "lookups did not end as expected; lines:" + printed);
    if (std::none_of(queries.begin(), queries.end(), [](const std::string& q) { return q.find("unknown-1") != q.npos; }))
        return fail(5, "the name server was never asked");
    // No call waited for the name server; the fastest took well under a millisecond.
    if (adds.longest() >= nameServerTimeout / 2 || updates.longest() >= nameServerTimeout / 2)
        return fail(6, "a call waited: addConnection " + std::to_string(ms(adds.longest())) + " ms, update " +
                           std::to_string(ms(updates.longest())) + " ms");
    if (adds.shortest() >= std::chrono::milliseconds(1))
        return fail(7, "addConnection took " + std::to_string(ms(adds.shortest())) + " ms at best");
    return 0;
}

TEST(NameLookup, NamesAreLookedUpWithoutHoldingTheGameAndFailuresAreLogged) {
    const int status = support::inPrivateNetwork(resolver, lookUpInChild);
    if (status == support::noPrivateNetwork)
        GTEST_SKIP() << "no private network with a resolver of its own here (needs Linux and root)";
    EXPECT_EQ(status, 0) << "see the child's line above";
}

}  // namespace
