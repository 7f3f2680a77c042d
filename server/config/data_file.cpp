/*
 * Reads and writes the server's data files, reporting failures through EngineLog. The reading
 * constructor loads one regular file whole into an owned buffer with a terminating NUL, and fills
 * a string stream from that buffer. The writing constructor writes the given contents to the named
 * file. isCryptedName only picks the failure message on writes.
 */
#include "server/config/data_file.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/file_access.h"
#include "server/config/engine_log.h"

namespace {

// Matched as substrings anywhere in the name, case-sensitively, after '/' becomes '\\'.
// "Data/Units/x.txt" is plain, but "data/units/x.txt" is not.
const char* const plainNamePatterns[] = {
    "options.txt",
    "keybinds.txt",
    "Data\\AI\\",
    "Data\\Effects\\",
    "Data\\Locales\\",
    "Data\\Missions\\",
    "Data\\Parts\\",
    "Data\\Scripts\\loadingscreens\\",
    "Data\\Scripts\\Terrainobjects\\",
    "Data\\Scripts\\Tutorials\\",
    "Data\\Scripts\\Units\\",
    "Data\\Scripts\\Weathertypes\\",
    "Data\\Units\\",
    "serverconfig.txt",
    "server_buoy_2.txt",
    "server_start_game1.txt",
    "passwords.txt",
    "game_configurations.txt",
};

void logError(const char* prefix, const char* name) {
    std::string message = prefix;
    message += name;
    EngineLog::instance().error(message.c_str());
}

}  // namespace

bool isCryptedName(const char* name) {
    // A null name becomes empty, matches no pattern and so counts as crypted.
    std::string normalised = name ? name : "";
    for (char& c : normalised) {
        if (c == '/') c = '\\';
    }
    for (const char* pattern : plainNamePatterns) {
        if (normalised.find(pattern) != std::string::npos) return false;
    }
    return true;
}

DataFile::DataFile(const char* name) {
    if (!name) name = "";
    // Only regular files are read: a folder or a device under the name counts as missing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(platform::fileSystemPath(name), error)) {
        logError("Failed to load non crypted file: ", name);
        return;
    }
    FILE* file = platform::openFile(name, "rb");
    if (!file) {
        logError("Failed to load non crypted file: ", name);
        return;
    }
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    // The UINT32_MAX bound keeps the byte count within size_ and keeps length + 1 from
    // overflowing.
    if (length < 0 || static_cast<unsigned long>(length) >= UINT32_MAX ||
        fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        logError("Failed to load non crypted file: ", name);
        return;
    }
    // One byte more than the file, for the terminating NUL.
    text_.reset(new char[static_cast<size_t>(length) + 1]);
    // A file that shrank meanwhile keeps only the bytes actually read.
    size_ = static_cast<uint32_t>(fread(text_.get(), 1, static_cast<size_t>(length), file));
    fclose(file);
    text_[size_] = '\0';
    // The stream is built from the buffer as a C string, so it ends at the first NUL byte even
    // when size_ counts more.
    stream_.str(std::string(text_.get()));
}

DataFile::DataFile(const char* name, const std::string& contents) {
    if (!name) name = "";
    FILE* file = platform::openFile(name, "wb");
    if (!file) {
        // The message depends on whether the name matches the plain-name list.
        logError(isCryptedName(name) ? "Failed to create crypted file: "
                                     : "Failed to create noncrypted file: ",
                 name);
        return;
    }
    fwrite(contents.data(), 1, contents.size(), file);
    fclose(file);
}
