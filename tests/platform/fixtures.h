// Temporary folders, files and programs on pipes for the platform tests, on both systems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace platform_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            const auto candidate =
                std::filesystem::temp_directory_path() / ("pw-platform-" + std::to_string(seed()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                path = candidate.string();
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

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

// A program with its standard input and output on pipes of ours; killed and reaped when the
// value goes away, also when the test fails.
class PipedChild {
public:
    explicit PipedChild(const std::vector<std::string>& argv);
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    bool started() const { return started_; }
    bool write(const std::string& bytes);
    void closeInput();
    // The next line it printed, without its line end; false at the end of its output.
    bool readLine(std::string& line);
    // Ends it at once (SIGKILL, TerminateProcess) and reaps it.
    void kill();
    // Its exit status once it ended (waits); -1 when it did not exit normally.
    int wait();

private:
    bool started_ = false;
    intptr_t process_ = -1;  // pid (POSIX) or process handle (Windows)
    intptr_t input_ = -1;    // descriptor (POSIX) or handle (Windows)
    intptr_t output_ = -1;
    std::string pending_;
};

// Standard output (and, when given, standard input) redirected for the length of a test: output
// to a file read back by written(), input from the read end of a pipe of makePipe.
class Redirected {
public:
    explicit Redirected(int inputFd = -1);
    ~Redirected();
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;
    std::string written() const { return readFile(dir_.path + "/out.txt"); }

private:
    TempDir dir_;
    int outFd_ = -1, savedOut_ = -1, savedIn_ = -1;
};

// A pipe of descriptors (binary on Windows); false when it could not be made.
bool makePipe(int fds[2]);
bool writeAll(int fd, const std::string& bytes);
void closeFd(int fd);

}  // namespace platform_test
