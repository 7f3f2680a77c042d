// Started programs on POSIX: fork and execv, pipes or a file for the output, a pidfd that wakes
// waits when the program ends.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace support {

struct Process::Native {
    pid_t pid = -1;
    int pidFd = -1;     // readable once the program ended
    int outputFd = -1;  // the pipe's read end, or the output file opened for reading
    bool outputIsPipe = false;
    bool windowsText = false;
    int inputFd = -1;
};

namespace {

// Without a pidfd (or with output in a file) nothing wakes a wait; it looks again this often.
constexpr milliseconds lookAgain{10};

void closeFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void closeAll(Process::Native& native);

// Reaps the program (waitpid with `options`): true once it is gone.
bool reap(Process::Native& native, std::optional<int>& status, int options) {
    if (native.pid <= 0)
        return true;
    int raw = 0;
    const pid_t got = waitpid(native.pid, &raw, options);
    if (got == 0 || (got < 0 && errno == EINTR))
        return false;
    if (got == native.pid)
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    native.pid = -1;  // reaped here, or (ECHILD) by someone else
    closeFd(native.pidFd);
    return true;
}

void closeAll(Process::Native& native) {
    closeFd(native.pidFd);
    closeFd(native.outputFd);
    closeFd(native.inputFd);
}

}  // namespace

Process::Process() : native_(std::make_unique<Native>()) {}

Process::~Process() { stop(); }

pid_t Process::pid() const { return native_->pid; }

bool Process::start(const Launch& launch) {
    stop();
    printed_.clear();
    lineStart_ = 0;
    pendingReturn_ = false;
    status_.reset();
    if (launch.argv.empty())
        return false;
    Native& native = *native_;

    native.windowsText = launch.windowsText;
    int childOutput = -1;
    if (launch.outputFile.empty()) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        native.outputFd = ends[0];
        childOutput = ends[1];
        fcntl(native.outputFd, F_SETFL, O_NONBLOCK);
        native.outputIsPipe = true;
    } else {
        childOutput = open(launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        native.outputFd = open(launch.outputFile.c_str(), O_RDONLY | O_CLOEXEC);
        native.outputIsPipe = false;
    }
    int childInput = -1;
    if (launch.terminal) {
        // This side holds the master; the program reads the other end, which does not become
        // its controlling terminal.
        native.inputFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        const char* name = native.inputFd >= 0 && grantpt(native.inputFd) == 0 && unlockpt(native.inputFd) == 0
                               ? ptsname(native.inputFd)
                               : nullptr;
        childInput = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        termios mode;
        if (childInput >= 0 && tcgetattr(childInput, &mode) == 0) {
            mode.c_lflag &= ~tcflag_t(ECHO);  // nothing comes back to the master, unread
            tcsetattr(childInput, TCSANOW, &mode);
        }
    } else if (launch.input) {
        // A line typed after the program ended must not end this process.
        static const bool pipeSignalIgnored = [] {
            signal(SIGPIPE, SIG_IGN);
            return true;
        }();
        (void)pipeSignalIgnored;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            childInput = ends[0];
            native.inputFd = ends[1];
        }
    } else {
        childInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (childOutput < 0 || native.outputFd < 0 || childInput < 0) {
        closeFd(childOutput);
        closeFd(childInput);
        closeAll(native);
        return false;
    }

    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& arg : launch.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const char* folder = launch.folder.empty() ? nullptr : launch.folder.c_str();
    const pid_t starter = getpid();

    native.pid = fork();
    if (native.pid == 0) {
        // The starter may have ended before the death signal was set: end now then.
        if (launch.endWithStarter && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != starter))
            _exit(127);
        dup2(childInput, 0);
        dup2(childOutput, 1);
        dup2(childOutput, 2);
        if (folder != nullptr && chdir(folder) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    closeFd(childOutput);
    closeFd(childInput);
    if (native.pid < 0) {
        closeAll(native);
        return false;
    }
    native.pidFd = static_cast<int>(syscall(SYS_pidfd_open, native.pid, 0));
    return true;
}

bool Process::running() { return !reap(*native_, status_, WNOHANG); }

bool Process::type(const std::string& line) { return write(line + "\n"); }

bool Process::write(const std::string& bytes) {
    return native_->inputFd >= 0 &&
           ::write(native_->inputFd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void Process::closeInput() { closeFd(native_->inputFd); }

void Process::collect(milliseconds limit) {
    Native& native = *native_;
    auto readAll = [&] {
        char buffer[4096];
        ssize_t n = -1;
        while (native.outputFd >= 0 && (n = read(native.outputFd, buffer, sizeof buffer)) > 0) {
            if (native.windowsText)
                takeText(buffer, static_cast<size_t>(n));
            else
                printed_.append(buffer, static_cast<size_t>(n));
        }
        if (native.outputIsPipe && n == 0)
            closeFd(native.outputFd);  // every writer has gone
    };
    readAll();
    if (limit <= milliseconds(0))
        return;
    pollfd wake[2];
    nfds_t count = 0;
    if (native.outputIsPipe && native.outputFd >= 0)
        wake[count++] = {native.outputFd, POLLIN, 0};
    if (native.pidFd >= 0)
        wake[count++] = {native.pidFd, POLLIN, 0};
    if (!native.outputIsPipe || native.pidFd < 0)
        limit = std::min(limit, lookAgain);
    poll(wake, count, static_cast<int>(limit.count()));
    readAll();
}

bool Process::sendSignal(Signal signal) {
    const int number = signal == Signal::terminate ? SIGTERM : signal == Signal::hangUp ? SIGHUP : SIGINT;
    return running() && ::kill(native_->pid, number) == 0;
}

void Process::stop(milliseconds grace) {
    Native& native = *native_;
    if (running()) {
        ::kill(native.pid, SIGTERM);
        if (!waitExit(grace)) {
            ::kill(native.pid, SIGKILL);
            while (!reap(native, status_, 0)) {
            }
        }
    }
    collect(milliseconds(0));
    closeAll(native);
}

void Process::kill() {
    Native& native = *native_;
    if (running()) {
        ::kill(native.pid, SIGKILL);
        while (!reap(native, status_, 0)) {
        }
    }
    collect(milliseconds(0));
}

int socketsOf(pid_t pid) {
    int count = 0;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code error;
        count += std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0;
    }
    return count;
}

}  // namespace support
