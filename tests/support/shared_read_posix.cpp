/*
 * Reads the whole file byte for byte; an empty file yields an empty string, not nothing.
 */
#include "tests/support/shared_read.h"

#include <fstream>
#include <iterator>

namespace support {

std::optional<std::string> readSharedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace support
