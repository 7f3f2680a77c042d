// A program that a test or benchmark starts: its output collected from a file or a pipe, bounded
// waits on what it printed and on its end, and stopped and reaped when the value goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

using std::chrono::milliseconds;

struct Launch {
    std::vector<std::string> argv;  // argv[0]: the program's path
    std::string folder;             // working folder; empty: this process's
    std::string outputFile;         // gets standard output and error; empty: a pipe that this side reads
    bool input = false;             // standard input on a pipe for type(); /dev/null otherwise
    // SIGKILL when the thread that started it ends, this process killed included: nothing that
    // this side could catch then stops it otherwise.
    bool endWithStarter = false;
};

class Process {
public:
    Process() = default;
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts the program, stopping a previous one of this value first. False when it could not
    // be started; a program that cannot be executed ends with status 127.
    bool start(const Launch& launch);

    pid_t pid() const { return pid_; }
    // False once the program has ended (it is reaped then).
    bool running();

    // Writes `line` and a newline to its standard input; false when that failed.
    bool type(const std::string& line);
    void closeInput();

    // Everything it printed so far (for a file: also what its own children wrote there).
    const std::string& printed();
    // Waits until `text` was printed; false when `limit` passed or it ended without printing it.
    bool waitFor(const std::string& text, milliseconds limit);
    // Waits until `done(printed())` holds, with the same bounds as waitFor.
    bool waitUntil(const std::function<bool(const std::string&)>& done, milliseconds limit);

    // Its exit status once it ended within `limit`: the exit code, or 128 + the signal that
    // ended it. Nothing when it still runs.
    std::optional<int> waitExit(milliseconds limit);
    std::optional<int> exitStatus() const { return status_; }

    // Asks it to end (SIGTERM), kills it (SIGKILL) when it still runs after `grace`, and reaps it.
    void stop(milliseconds grace = milliseconds(2000));

private:
    // Reads what arrived, then waits up to `limit` for more output or the end.
    void collect(milliseconds limit);
    bool reap(int options);
    void closeAll();

    pid_t pid_ = -1;
    int pidFd_ = -1;     // readable once the program ended
    int outputFd_ = -1;  // the pipe's read end, or the output file opened for reading
    bool outputIsPipe_ = false;
    int inputFd_ = -1;
    std::string printed_;
    std::optional<int> status_;
};

}  // namespace support
