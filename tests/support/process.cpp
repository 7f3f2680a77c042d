#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd (or with output in a file) nothing wakes a wait; it looks again this often.
constexpr milliseconds lookAgain{10};

milliseconds leftUntil(Clock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

void closeFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

bool Process::start(const Launch& launch) {
    stop();
    printed_.clear();
    status_.reset();
    if (launch.argv.empty())
        return false;

    int childOutput = -1;
    if (launch.outputFile.empty()) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        outputFd_ = ends[0];
        childOutput = ends[1];
        fcntl(outputFd_, F_SETFL, O_NONBLOCK);
        outputIsPipe_ = true;
    } else {
        childOutput = open(launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        outputFd_ = open(launch.outputFile.c_str(), O_RDONLY | O_CLOEXEC);
        outputIsPipe_ = false;
    }
    int childInput = -1;
    if (launch.input) {
        // A line typed after the program ended must not end this process.
        static const bool pipeSignalIgnored = [] {
            signal(SIGPIPE, SIG_IGN);
            return true;
        }();
        (void)pipeSignalIgnored;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            childInput = ends[0];
            inputFd_ = ends[1];
        }
    } else {
        childInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (childOutput < 0 || outputFd_ < 0 || childInput < 0) {
        closeFd(childOutput);
        closeFd(childInput);
        closeAll();
        return false;
    }

    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& arg : launch.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const char* folder = launch.folder.empty() ? nullptr : launch.folder.c_str();
    const pid_t starter = getpid();

    pid_ = fork();
    if (pid_ == 0) {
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
    if (pid_ < 0) {
        closeAll();
        return false;
    }
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    return true;
}

bool Process::reap(int options) {
    if (pid_ <= 0)
        return true;
    int status = 0;
    const pid_t got = waitpid(pid_, &status, options);
    if (got == 0 || (got < 0 && errno == EINTR))
        return false;
    if (got == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;  // reaped here, or (ECHILD) by someone else
    closeFd(pidFd_);
    return true;
}

bool Process::running() { return !reap(WNOHANG); }

bool Process::type(const std::string& line) {
    const std::string text = line + "\n";
    return inputFd_ >= 0 && write(inputFd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void Process::closeInput() { closeFd(inputFd_); }

void Process::collect(milliseconds limit) {
    auto readAll = [this] {
        char buffer[4096];
        ssize_t n = -1;
        while (outputFd_ >= 0 && (n = read(outputFd_, buffer, sizeof buffer)) > 0)
            printed_.append(buffer, static_cast<size_t>(n));
        if (outputIsPipe_ && n == 0)
            closeFd(outputFd_);  // every writer has gone
    };
    readAll();
    if (limit <= milliseconds(0))
        return;
    pollfd wake[2];
    nfds_t count = 0;
    if (outputIsPipe_ && outputFd_ >= 0)
        wake[count++] = {outputFd_, POLLIN, 0};
    if (pidFd_ >= 0)
        wake[count++] = {pidFd_, POLLIN, 0};
    if (!outputIsPipe_ || pidFd_ < 0)
        limit = std::min(limit, lookAgain);
    poll(wake, count, static_cast<int>(limit.count()));
    readAll();
}

const std::string& Process::printed() {
    collect(milliseconds(0));
    return printed_;
}

bool Process::waitFor(const std::string& text, milliseconds limit) {
    return waitUntil([&](const std::string& printed) { return printed.find(text) != std::string::npos; }, limit);
}

bool Process::waitUntil(const std::function<bool(const std::string&)>& done, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done(printed()))
            return true;
        if (!running())
            return done(printed());  // what it wrote before it ended is all there now
        const milliseconds left = leftUntil(deadline);
        if (left <= milliseconds(0))
            return false;
        collect(left);
    }
}

std::optional<int> Process::waitExit(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (running()) {
        const milliseconds left = leftUntil(deadline);
        if (left <= milliseconds(0))
            return std::nullopt;
        collect(left);  // also keeps a pipe from filling up and blocking the program
    }
    collect(milliseconds(0));
    return status_;
}

void Process::stop(milliseconds grace) {
    if (running()) {
        kill(pid_, SIGTERM);
        if (!waitExit(grace)) {
            kill(pid_, SIGKILL);
            while (!reap(0)) {
            }
        }
    }
    collect(milliseconds(0));
    closeAll();
}

void Process::closeAll() {
    closeFd(pidFd_);
    closeFd(outputFd_);
    closeFd(inputFd_);
}

}  // namespace support
