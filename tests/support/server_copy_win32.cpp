#include <filesystem>

#include "tests/support/server_copy.h"

namespace support {

void placeProgram(const std::string& program, const std::string& at) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(at, error))
        return;  // a second value for the same folder finds the program placed
    fs::create_hard_link(fs::absolute(program), at, error);
    if (error)
        fs::copy_file(fs::absolute(program), at, error);
}

}  // namespace support
