/*
 * POSIX versions of the platform test fixtures. Build paths are used as given and ticks come from
 * the monotonic clock. Redirected swaps descriptors 0 and 1 with dup2, keeps copies of the
 * originals and puts them back in its destructor.
 */
#include "tests/platform/fixtures.h"

#include <cstdio>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace platform_test {

std::string builtFile(const char* path) { return path; }

uint32_t systemTickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are joined in 64 bits and then cut to 32. For example, tv_sec 5 and
    // tv_nsec 250000000 give 5250 ms; larger values wrap modulo 2^32.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

Redirected::Redirected(int inputFd) {
    // Flushing first makes output still buffered in stdio go to the old standard output, not into
    // the file.
    std::fflush(stdout);
    savedOut_ = dup(1);
    outFd_ = open((dir_.path() + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
        // A short write moves on to the rest, while a return of 0 or -1 ends the loop with false.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void closeFd(int fd) { close(fd); }

}  // namespace platform_test
