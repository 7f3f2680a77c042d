/*
 * Makes a new, uniquely named folder under the system temporary folder and returns its path with
 * '/' between names. It returns an empty string when the temporary folder is unknown, when an
 * error other than an existing name occurs, or when all 100 names tried are taken.
 */
#include "tests/support/this_process.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace support {

std::string makeTempFolder(const std::string& prefix) {
    // create_directory says whether it made the folder: a name that another process took first
    // is passed over.
    static std::atomic<unsigned> serial{0};
    static const unsigned seed = std::random_device{}() ^ static_cast<unsigned>(processId());
    std::error_code error;
    const fs::path root = fs::temp_directory_path(error);
    if (error)
        return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The shared serial makes calls in one process pick different names even within one clock
        // tick; % 1000000 keeps at most six digits.
        const unsigned unique = seed * 2654435761u + serial.fetch_add(1) * 40503u +
                                static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        const fs::path folder = root / (prefix + "-" + std::to_string(processId()) + "-" + std::to_string(unique % 1000000));
        if (fs::create_directory(folder, error))
            return folder.generic_string();
        if (error && error != std::errc::file_exists)
            return {};
    }
    return {};
}

}  // namespace support
