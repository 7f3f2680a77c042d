/*
 * Windows versions of the platform test fixtures. Absolute build paths are moved under drive Z:
 * with backslashes, and ticks come from GetTickCount. Redirected swaps descriptors 0 and 1 through
 * the C runtime's _dup2 and restores them in its destructor. Pipes and the output file are opened
 * in binary mode.
 */
#include "tests/platform/fixtures.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform_test {

// Only a path starting with '/' gains the drive prefix; for example, /build/probe becomes
// Z:\build\probe. Every other slash is turned into a backslash.
std::string builtFile(const char* path) {
    std::string file = path;
    if (!file.empty() && file[0] == '/')
        file = "Z:" + file;
    for (char& c : file)
        if (c == '/')
            c = '\\';
    return file;
}

uint32_t systemTickMs() { return GetTickCount(); }

// _dup2 onto descriptors 0 and 1 also makes the system's standard handles follow.
Redirected::Redirected(int inputFd) {
    std::fflush(stdout);
    savedOut_ = _dup(1);
    // Binary mode keeps newlines untranslated, so written() reads back exactly the bytes the code
    // under test printed.
    outFd_ = _open((dir_.path() + "/out.txt").c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    _dup2(outFd_, 1);
    if (inputFd >= 0) {
        savedIn_ = _dup(0);
        _dup2(inputFd, 0);
    }
}

Redirected::~Redirected() {
    std::fflush(stdout);
    _dup2(savedOut_, 1);
    _close(savedOut_);
    if (savedIn_ >= 0) {
        _dup2(savedIn_, 0);
        _close(savedIn_);
    }
    _close(outFd_);
}

// The pipe gets a 65536-byte buffer and binary mode, so the text written to a child's input
// arrives without changes.
bool makePipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY) == 0; }

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        // _write takes an unsigned count, so the remaining size is narrowed on each pass.
        const int n = _write(fd, p, static_cast<unsigned>(size));
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void closeFd(int fd) { _close(fd); }

}  // namespace platform_test
