/*
 * Gives the in-process server a console made of plain file descriptors. Fd 0 is replaced by the
 * read end of a pipe, and the write end is kept in consoleInputFd. Fd 1 can be pointed at a file,
 * with a duplicate of the old fd 1 parked in savedStdout until restoreStandardOutput puts it back.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/console_redirect.h"

namespace support {
namespace {

int consoleInputFd = -1;
int savedStdout = -1;

}  // namespace

void holdConsoleInput() {
    // The server reads its console from fd 0.
    if (consoleInputFd >= 0)
        return;
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    // Once dup2 has copied the read end onto fd 0, the original descriptor is redundant and is
    // closed. The write end is kept in consoleInputFd for later writes.
    dup2(fds[0], 0);
    close(fds[0]);
    consoleInputFd = fds[1];
}

void writeConsoleInput(const std::string& text) {
    holdConsoleInput();
    size_t done = 0;
    while (done < text.size()) {
        // Write may take fewer bytes than asked, so the loop resumes at `done` until the whole
        // text is in the pipe.
        const ssize_t n = write(consoleInputFd, text.data() + done, text.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
}

bool captureStandardOutput(const std::string& file) {
    // Flushing first sends text still buffered in stdout to the old destination instead of the
    // capture file.
    std::fflush(stdout);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    savedStdout = dup(1);
    dup2(fd, 1);
    close(fd);
    return true;
}

bool discardStandardOutput() { return captureStandardOutput("/dev/null"); }

void restoreStandardOutput() {
    std::fflush(stdout);
    if (savedStdout < 0)
        return;
    dup2(savedStdout, 1);
    close(savedStdout);
    savedStdout = -1;
}

}  // namespace support
