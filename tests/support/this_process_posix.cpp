/*
 * Answers questions about this process with POSIX calls and the Linux /proc files.
 */
#include "tests/support/this_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace support {

long processId() { return static_cast<long>(getpid()); }

std::string ownProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // The second field of statm counts resident pages. With 4096-byte pages each page is 4 KiB, so
    // 1000 pages give 4000. A file that cannot be read leaves both values at 0.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The last argument, 1, replaces any value already set.
void setEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

std::string programFileName(const std::string& name) { return name; }

}  // namespace support
