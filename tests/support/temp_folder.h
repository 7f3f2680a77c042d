// Temporary folders for tests and benchmarks.
#pragma once

#include <string>

namespace support {

// A new empty folder <system temporary folder>/<prefix>-<unique>, removed with everything in it
// when the value goes away. A name that another process took first is passed over.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "pw-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Its path as the system writes paths ('\\' between names on Windows); empty when it could
    // not be made.
    const std::string& path() const { return path_; }
    // Its path with '/' between names.
    std::string genericPath() const;

private:
    std::string path_;
};

}  // namespace support
