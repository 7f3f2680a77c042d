// portwarden copies for process tests and benchmarks, each in a folder of its own under a
// temporary root that also holds their named locks.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace support {

// What a starting server prints once it takes players, and when it gives up (it then pauses
// five seconds before it exits).
inline constexpr const char* acceptingReservations = "Server is accepting reservations\n";
inline constexpr const char* failedToStart = "Server failed to start.  Terminating.\n";

// Puts the program at `program` into `at`: POSIX a symbolic link, Windows a hard link or else a
// copy (links there need rights a test does not have). Nothing when `at` exists already.
void placeProgram(const std::string& program, const std::string& at);

// A fresh folder <temporary folder>/<prefix>-<unique>, removed with everything in it. Servers started while it
// exists keep their named locks in its "locks" folder (PORTWARDEN_LOCK_DIR, inherited).
class ServerRoot {
public:
    explicit ServerRoot(const std::string& prefix = "pw-test");
    ~ServerRoot();
    ServerRoot(const ServerRoot&) = delete;
    ServerRoot& operator=(const ServerRoot&) = delete;

    std::string path;  // with '/' between names; empty when the folder could not be made

private:
    TempFolder folder_;
};

// One portwarden copy in `root/name`: `program` placed there (placeProgram) under its own file
// name, and a serverconfig.txt with `settings` (lines inside ServerConfig after the port) and `extraGroups`
// after that group.
class ServerCopy {
public:
    ServerCopy(const std::string& root, const std::string& name, const std::string& program, std::string settings,
               std::string extraGroups = "");

    // Starts it on a candidate port and waits until it takes players. When the port was taken
    // meanwhile it is stopped at once and started again on the next candidate. Output goes to
    // console.txt in its folder (to a pipe with outputOnPipe); `console` puts its standard input
    // on a pipe for type().
    bool start(bool console = true);
    // Writes serverconfig.txt with `port`, which may be any number (also an invalid one).
    void configure(int port) const;
    std::string program() const { return folder + "/" + programName_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }

    std::string folder;
    unsigned short port = 0;
    Process process;
    // Killed when the thread that started it ends (Launch::endWithStarter).
    bool endWithStarter = false;
    // Its console input on a pseudo-terminal rather than a pipe (Launch::terminal; POSIX).
    bool terminal = false;
    // What runs the program, with its arguments before the program's path (wine for a Windows
    // program on Linux); empty: the program runs itself.
    std::vector<std::string> runner;
    // A Windows program run under wine: its output read as Windows text (Launch::windowsText).
    bool windowsText = false;
    // Its output on a pipe that this side reads, as under a service manager, instead of a file.
    bool outputOnPipe = false;

private:
    std::string settings_;
    std::string extraGroups_;
    std::string programName_;
};

}  // namespace support
