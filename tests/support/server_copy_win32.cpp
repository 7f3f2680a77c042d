#include <filesystem>

#include "platform/file_access.h"
#include "tests/support/server_copy.h"

namespace support {

void placeProgram(const std::string& program, const std::string& at) {
    namespace fs = std::filesystem;
    const fs::path from = fs::absolute(platform::fileSystemPath(program)), to = platform::fileSystemPath(at);
    std::error_code error;
    if (fs::exists(to, error))
        return;  // a second value for the same folder finds the program placed
    fs::create_hard_link(from, to, error);
    if (error)
        fs::copy_file(from, to, error);
}

}  // namespace support
