/*
 * Makes a new folder under the system temporary folder, named from the prefix, this process's id
 * and a number of up to six digits, and removes it with everything in it when the object is
 * destroyed.
 */
#include "tests/support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>

#include "platform/file_access.h"
#include "tests/support/this_process.h"

namespace fs = std::filesystem;

namespace support {

TempFolder::TempFolder(const std::string& prefix) {
    static std::atomic<unsigned> serial{0};
    // Computed once per process from a random value and the process id, so two processes are
    // unlikely to step through the same names.
    static const unsigned seed = std::random_device{}() ^ static_cast<unsigned>(processId());
    std::error_code error;
    const fs::path root = fs::temp_directory_path(error);
    if (error)
        return;
    // Up to 100 names are tried. A name that already exists moves on to the next one; any other
    // error gives up and leaves path_ empty.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned unique = seed * 2654435761u + serial.fetch_add(1) * 40503u +
                                static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        // For example, process 4242 and a number ending in 123456 give pw-test-4242-123456.
        fs::path folder = root / platform::fileSystemPath(prefix + "-" + std::to_string(processId()) + "-" +
                                                          std::to_string(unique % 1000000));
        // create_directory says whether it made the folder.
        if (fs::create_directory(folder, error)) {
            path_ = platform::pathText(folder.make_preferred());
            return;
        }
        if (error && error != std::errc::file_exists)
            return;
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Errors from remove_all are ignored, so destruction never throws.
    if (!path_.empty())
        fs::remove_all(platform::fileSystemPath(path_), ignored);
}

std::string TempFolder::genericPath() const {
    const std::u8string text = platform::fileSystemPath(path_).generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace support
