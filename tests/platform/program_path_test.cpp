/*
 * Checks that lastPathComponent returns the text after the last pathSeparator, with rows built
 * from that separator.
 */
#include "platform/program_path.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(ProgramPath, LastComponentIsCutAtTheSystemSeparator) {
    const std::string s(1, pathSeparator);
    const struct {
        std::string path, last;
    } rows[] = {
        {"D:" + s + "srv" + s + "a", "a"},
        {s + "srv" + s + "games" + s, ""},
        {"portwarden", "portwarden"},
        {"", ""},
    };
    // A trailing separator gives empty text; no separator gives the whole text.
    for (const auto& row : rows)
        EXPECT_EQ(lastPathComponent(row.path), row.last) << row.path;
}
