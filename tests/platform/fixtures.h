// Files, the build's programs, the system's clock and redirected standard streams for the
// platform tests, on both systems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace platform_test {

inline void writeFile(const std::string& path, const std::string& text, int mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    std::error_code ignored;
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode), ignored);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of the build (a path that CMake wrote in at build time) as this system's programs name
// it: the cross build's host paths are under wine's drive Z:.
std::string builtFile(const char* path);

// The system's own tick count in milliseconds, beneath platform's hook: GetTickCount on Windows,
// CLOCK_MONOTONIC on POSIX.
uint32_t systemTickMs();

// Standard output (and, when given, standard input) redirected for the length of a test: output
// to a file read back by written(), input from the read end of a pipe of makePipe.
class Redirected {
public:
    explicit Redirected(int inputFd = -1);
    ~Redirected();
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;
    std::string written() const { return readFile(dir_.path() + "/out.txt"); }

private:
    support::TempFolder dir_{"pw-platform"};
    int outFd_ = -1, savedOut_ = -1, savedIn_ = -1;
};

// A pipe of descriptors (binary on Windows); false when it could not be made.
bool makePipe(int fds[2]);
bool writeAll(int fd, const std::string& bytes);
void closeFd(int fd);

}  // namespace platform_test
