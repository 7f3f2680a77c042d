#include <filesystem>

#include "tests/support/server_copy.h"

namespace support {

void placeProgram(const std::string& program, const std::string& at) {
    std::error_code exists;  // a second value for the same folder finds the link made
    std::filesystem::create_symlink(std::filesystem::absolute(program), at, exists);
}

}  // namespace support
