// A program that a test or benchmark starts: its output collected from a file or a pipe, bounded
// waits on what it printed and on its end, and stopped and reaped when the value goes away.
#pragma once

#include <sys/types.h>  // pid_t (MinGW-w64 has it too)

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

using std::chrono::milliseconds;

struct Launch {
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::string folder;             // working folder; empty: this process's
    std::string outputFile;         // gets standard output and error; empty: a pipe that this side reads
    bool input = false;             // standard input on a pipe for type(); /dev/null (NUL) otherwise
    // Killed when its starter ends, this process killed included: nothing that this side could
    // catch then stops it otherwise. POSIX: SIGKILL when the starting thread ends. Windows: a job
    // object that kills it once this value (or this process) lets the job go.
    bool endWithStarter = false;
    // Its output is a Windows program's text output, run here under wine: "\r\n" is read as
    // "\n". On Windows every program's output is read that way.
    bool windowsText = false;
    // POSIX: standard input on a pseudo-terminal (echo off) instead of a pipe, for type() and
    // write(). Windows has none: start() fails.
    bool terminal = false;
};

class Process {
public:
    Process();
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts the program, stopping a previous one of this value first. False when it could not
    // be started; a program that cannot be executed ends with status 127.
    bool start(const Launch& launch);

    // Its process id; -1 when none runs.
    pid_t pid() const;
    // False once the program has ended (it is reaped then).
    bool running();

    // Writes `line` and a newline to its standard input; false when that failed.
    bool type(const std::string& line);
    // Writes `bytes` as they are (part of a line, a terminal's control character).
    bool write(const std::string& bytes);
    void closeInput();

    // Everything it printed so far (for a file: also what its own children wrote there). On
    // Windows, and for Launch::windowsText, "\r\n" (what text-mode output writes for "\n") is
    // read as "\n".
    const std::string& printed();
    // Waits until `text` was printed; false when `limit` passed or it ended without printing it.
    bool waitFor(const std::string& text, milliseconds limit);
    // Waits until `done(printed())` holds, with the same bounds as waitFor.
    bool waitUntil(const std::function<bool(const std::string&)>& done, milliseconds limit);
    // The next whole line it printed after the last one taken here, without its line end ("\n"
    // or "\r\n"); false when none came within `limit` or it ended without one.
    bool readLine(std::string& line, milliseconds limit);

    // Sends it SIGTERM, SIGHUP or SIGINT; false when none runs or the system has no signals
    // (Windows).
    enum class Signal { terminate, hangUp, interrupt };
    bool sendSignal(Signal signal);

    // Its exit status once it ended within `limit`: the exit code, or 128 + the signal that
    // ended it (on Windows, stop() ends it with 128 + SIGTERM, 143, as well). Nothing when it
    // still runs.
    std::optional<int> waitExit(milliseconds limit);
    std::optional<int> exitStatus() const { return status_; }

    // Asks it to end (SIGTERM), kills it (SIGKILL) when it still runs after `grace`, and reaps
    // it. Windows has no request to end a program that has no window: it is terminated at once.
    void stop(milliseconds grace = milliseconds(2000));
    // Ends it at once (SIGKILL, TerminateProcess) and reaps it; what it printed stays readable.
    void kill();

    // Handles of the running program, one definition per system (process_<system>.cpp).
    struct Native;

private:
    // Reads what arrived, then waits up to `limit` for more output or the end.
    void collect(milliseconds limit);
    // Appends Windows text output, "\r\n" turned into "\n" (a '\r' at the end of one piece waits
    // for the next).
    void takeText(const char* bytes, size_t size);

    std::unique_ptr<Native> native_;
    std::string printed_;
    size_t lineStart_ = 0;  // where the next line for readLine begins in printed_
    bool pendingReturn_ = false;
    std::optional<int> status_;
};

// How many sockets the running process `pid` holds. POSIX: its descriptors that are sockets;
// Windows: its IPv4 and IPv6 UDP endpoints (all that the programs tested here open).
int socketsOf(pid_t pid);

}  // namespace support
