/*
 * Builds the POSIX private network: a forked child leaves for a new network namespace, brings its
 * loopback up and runs the body, while the parent waits and turns how the child ended into a
 * result. The resolver overload first writes resolv.conf, hosts and an nsswitch.conf into a
 * temporary folder. It then takes the same fork path with a body that first binds those files over
 * /etc in its own mount namespace.
 */
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/support/private_network.h"
#include "tests/support/temp_folder.h"

namespace support {
namespace {

// In the child: a namespace of its own with its loopback interface up.
bool enterPrivateNetwork() {
    // A new network namespace starts with only a loopback interface, and it is down.
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0)
        return false;
    // The current flags are read first, so only IFF_UP is added and the rest stay as they were.
    ifr.ifr_flags |= IFF_UP;
    const bool up = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return up;
}

// Each name needs a file in the folder and a file at /etc to bind it over; a missing target makes
// the mount fail.
const char* const resolverFiles[] = {"resolv.conf", "hosts", "nsswitch.conf"};

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out.flush());
}

// In the child: the files in `folder` bound over the system's in a mount namespace of its own.
// A name service cache daemon would look names up outside the namespace: its socket is hidden.
bool usePrivateResolver(const std::string& folder) {
    // Making / recursively private keeps the bind mounts below from spreading to the parent's
    // mounts.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    for (const char* name : resolverFiles) {
        const std::string source = folder + "/" + name, target = std::string("/etc/") + name;
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    struct stat nscd {};
    // Without the daemon's folder there is nothing to hide; otherwise an empty tmpfs covers it.
    return stat("/var/run/nscd", &nscd) != 0 || mount("none", "/var/run/nscd", "tmpfs", 0, nullptr) == 0;
}

}  // namespace

int inPrivateNetwork(const PrivateResolver& resolver, const std::function<int()>& body) {
    const TempFolder made("pw-resolver");
    const std::string& folder = made.path();
    if (folder.empty())
        return -1;
    const bool written = writeFile(folder + "/resolv.conf", resolver.resolvConf) &&
                         writeFile(folder + "/hosts", resolver.hosts) &&
                         writeFile(folder + "/nsswitch.conf", "hosts: files dns\n");
    // A failed write gives -1 without forking; a failed resolver setup in the child gives
    // noPrivateNetwork. The folder outlives the child, because the call waits for it.
    const int status =
        written ? inPrivateNetwork([&] { return usePrivateResolver(folder) ? body() : noPrivateNetwork; }) : -1;
    return status;
}

int inPrivateNetwork(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The default SIGALRM action ends the child after 20 seconds, and the parent reports -1.
        alarm(20);
        // _exit leaves the child without running the parent's destructors or atexit handlers.
        _exit(enterPrivateNetwork() ? body() : noPrivateNetwork);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace support
