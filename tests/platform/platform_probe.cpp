// What the platform tests run in a process of its own, reporting one line per result:
//   platform_probe console CALLS   polls the console once, then once per letter of CALLS until
//                                  something other than NoLine comes (at most 5 s):
//                                  "<kind> <line in hex>" each
//   platform_probe lock NAME       "<probe> <acquire result>" for the named lock, then holds
//                                  what it took until its standard input ends
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/instance_lock.h"

using namespace platform;

namespace {

int console(const std::string& calls) {
    std::vector<char> line(consoleLineCapacity);  // exact size, so an overrun is caught
    auto report = [&](ConsoleInput kind) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string text = std::to_string(static_cast<int>(kind)) + " ";
        if (kind == ConsoleInput::Line)
            for (size_t i = 0; i < line.size() && line[i] != '\0'; ++i) {
                const auto byte = static_cast<unsigned char>(line[i]);
                text += hex[byte >> 4];
                text += hex[byte & 15];
            }
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    };
    report(pollConsoleLine(line.data()));
    for (size_t call = 0; call < calls.size(); ++call) {
        ConsoleInput kind = ConsoleInput::NoLine;
        for (int i = 0; i < 5000 && kind == ConsoleInput::NoLine; ++i) {
            kind = pollConsoleLine(line.data());
            if (kind == ConsoleInput::NoLine)
                sleepMs(1);
        }
        report(kind);
    }
    return 0;
}

int lock(const std::string& name) {
    const LockProbe probe = probeNamedLock(name);
    InstanceLock held;
    const LockResult result = acquireNamedLock(name, held);
    std::printf("%d %d\n", static_cast<int>(probe), static_cast<int>(result));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    releaseNamedLock(held);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "console") == 0)
        return console(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "lock") == 0)
        return lock(argv[2]);
    std::fprintf(stderr, "usage: platform_probe console CALLS | lock NAME\n");
    return 2;
}
