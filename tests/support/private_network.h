// A private network of its own for a test body: a Linux network namespace with only its loopback
// interface, up. Windows has nothing like it.
#pragma once

#include <functional>
#include <string>

namespace support {

// What inPrivateNetwork returns when no private network can be made here (POSIX: needs root and
// unshare; Windows: never).
inline constexpr int noPrivateNetwork = 77;

// Runs body() in a child process inside a fresh network namespace and returns its result (0 to
// 255), -1 when the child was ended by a signal (it gets 20 seconds), or noPrivateNetwork.
int inPrivateNetwork(const std::function<int()>& body);

// The name lookups of a private network: the texts of its /etc/resolv.conf and /etc/hosts.
// Names are looked up in the hosts file, then by DNS, by the C library alone (no name service
// daemon is asked).
struct PrivateResolver {
    std::string resolvConf;
    std::string hosts;
};

// As above, with the child's name lookups private too (Linux: a mount namespace of its own in
// which these files replace the system's).
int inPrivateNetwork(const PrivateResolver& resolver, const std::function<int()>& body);

}  // namespace support
