// A stand-in for a started program: appends the path it was started by (argv[0]) as a line to
// started.log in its own folder, and writes its working directory to started.dir there.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/file_access.h"
#include "platform/program_path.h"

int main(int argc, char** argv) {
    const std::string argv0 = argc > 0 ? argv[0] : "";
    const platform::ProgramPath self = platform::programPathFrom(argv0.c_str());
    const std::string folder = self.folder + platform::pathSeparator;
    if (FILE* dir = platform::openFile(folder + "started.dir", "wb")) {
        std::fprintf(dir, "%s\n", platform::pathText(std::filesystem::current_path()).c_str());
        std::fclose(dir);
    }
    // The log last: a test that sees the line sees the folder too.
    FILE* log = platform::openFile(folder + "started.log", "ab");
    if (log == nullptr)
        return 1;
    std::fprintf(log, "%s\n", argv0.c_str());
    std::fclose(log);
    return 0;
}
