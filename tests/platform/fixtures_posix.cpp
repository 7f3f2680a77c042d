#include "tests/platform/fixtures.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace platform_test {

std::string builtFile(const char* path) { return path; }

uint32_t systemTickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

PipedChild::PipedChild(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    process_ = pid;
    input_ = in[1];
    output_ = out[0];
    started_ = true;
}

PipedChild::~PipedChild() {
    kill();
    closeInput();
    if (output_ >= 0)
        close(static_cast<int>(output_));
}

bool PipedChild::write(const std::string& bytes) { return input_ >= 0 && writeAll(static_cast<int>(input_), bytes); }

void PipedChild::closeInput() {
    if (input_ >= 0)
        close(static_cast<int>(input_));
    input_ = -1;
}

bool PipedChild::readLine(std::string& line) {
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end > 0 && pending_[end - 1] == '\r' ? end - 1 : end);
            pending_.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        const ssize_t n = output_ >= 0 ? read(static_cast<int>(output_), buffer, sizeof buffer) : -1;
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

void PipedChild::kill() {
    if (process_ > 0) {
        ::kill(static_cast<pid_t>(process_), SIGKILL);
        waitpid(static_cast<pid_t>(process_), nullptr, 0);
    }
    process_ = -1;
}

int PipedChild::wait() {
    int status = 0;
    const pid_t pid = static_cast<pid_t>(process_);
    process_ = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

Redirected::Redirected(int inputFd) {
    std::fflush(stdout);
    savedOut_ = dup(1);
    outFd_ = open((dir_.path + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(outFd_, 1);
    if (inputFd >= 0) {
        savedIn_ = dup(0);
        dup2(inputFd, 0);
    }
}

Redirected::~Redirected() {
    std::fflush(stdout);
    dup2(savedOut_, 1);
    close(savedOut_);
    if (savedIn_ >= 0) {
        dup2(savedIn_, 0);
        close(savedIn_);
    }
    close(outFd_);
}

bool makePipe(int fds[2]) { return pipe(fds) == 0; }

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void closeFd(int fd) { close(fd); }

}  // namespace platform_test
