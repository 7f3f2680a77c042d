/*
 * Tests the Settings store on its own: the text format it loads from files, how one value text is
 * read as a number, a flag and a vector, its getters and setters, list splitting, and the layout
 * save writes. Groups are stored under colon-joined paths such as A:B. flatten turns a whole store
 * into its group paths with their keys and texts, so a case can compare everything at once.
 * SettingsTest writes texts into the temporary folder because load reads from files, and saved
 * files are read back as bytes to check their line ends and indentation.
 */
#include <cfloat>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "server/config/settings.h"
#include "tests/config/settings_flat.h"
#include "tests/config/temp_folder.h"

namespace {

class SettingsTest : public TempFolderTest {
protected:
    // A fresh store for each call, so cases never share groups.
    Settings loadText(const std::string& text) {
        writeFile("s.txt", text);
        Settings settings;
        settings.load("s.txt");
        return settings;
    }
};

// The cases show the rules. // starts a comment only when at least one character follows the
// slashes. A key line splits at its first = and keeps the rest with its inner blanks. A child's
// path is its parent's path, a colon and its name. 'D : B' copies the keys and children of B only
// when B is an earlier group on the same level. A later definition of a group replaces the earlier
// one whole, and a top-level } stops the read.
TEST_F(SettingsTest, Format) {
    const struct {
        const char* what;
        std::string text;
        // Lines with no = or with nothing before it are dropped, an empty value is kept, and keys
        // outside any group are never stored.
        Flat expected;
    } cases[] = {
        {"one group", "A\n{\nx = 1\n}\n", {{"A", {{"x", "1"}}}}},
        {"comment at end of line", "A\n{\nport = 10 // main port\n}\n", {{"A", {{"port", "10"}}}}},
        {"comment with one character after slashes", "A\n{\nx = a//b\n}\n", {{"A", {{"x", "a"}}}}},
        {"slashes at the very end stay", "A\n{\nx = 1 //\n}\n", {{"A", {{"x", "1 //"}}}}},
        {"comment lines and blank lines are skipped",
         "// note\nA\n\n   \n// between name and brace\n{\n//\nx=1\n}\n", {{"A", {{"x", "1"}}}}},
        {"CR LF, tabs and blanks", "A\r\n{\r\n\tx\t=\t 1 \r\n}\r\n", {{"A", {{"x", "1"}}}}},
        {"value keeps =, : and inner blanks", "A\n{\nk = a = b : c  d\n}\n",
         {{"A", {{"k", "a = b : c  d"}}}}},
        {"nesting into paths", "A\n{\nB\n{\ny=2\n}\n}\n", {{"A", {}}, {"A:B", {{"y", "2"}}}}},
        {"three levels with keys around children",
         "A\n{\na=1\nB\n{\nC\n{\nc=3\n}\nb=2\n}\nz=9\n}\n",
         {{"A", {{"a", "1"}, {"z", "9"}}}, {"A:B", {{"b", "2"}}}, {"A:B:C", {{"c", "3"}}}}},
        {"inheritance from an earlier sibling",
         "Base\n{\na=1\nb=2\nSub\n{\nc=3\n}\n}\nDerived : Base\n{\nb=5\n}\n",
         {{"Base", {{"a", "1"}, {"b", "2"}}},
          {"Base:Sub", {{"c", "3"}}},
          {"Derived", {{"a", "1"}, {"b", "5"}}},
          {"Derived:Sub", {{"c", "3"}}}}},
        {"inheritance from a missing sibling", "Derived : Missing\n{\nb=5\n}\n",
         {{"Derived", {{"b", "5"}}}}},
        {"a later sibling is no base", "D : B\n{\nx=1\n}\nB\n{\ny=2\n}\n",
         {{"D", {{"x", "1"}}}, {"B", {{"y", "2"}}}}},
        {"a group of another level is no base", "A\n{\nIn\n{\nk=1\n}\n}\nD : In\n{\n}\n",
         {{"A", {}}, {"A:In", {{"k", "1"}}}, {"D", {}}}},
        {"second definition replaces the first", "A\n{\nx=1\ny=2\nS\n{\n}\n}\nA\n{\nx=3\n}\n",
         {{"A", {{"x", "3"}}}}},
        {"later key wins in a group", "A\n{\nx=1\nx=2\n}\n", {{"A", {{"x", "2"}}}}},
        {"bare lines and an empty value", "A\n{\n= value\njust text\nkey =\n}\n",
         {{"A", {{"key", ""}}}}},
        {"top-level } ends the read", "A\n{\nx=1\n}\n}\nB\n{\ny=1\n}\n", {{"A", {{"x", "1"}}}}},
        {"rest of a closing line is ignored", "A\n{\nx=1\n} y=2\nB\n{\n}\n",
         {{"A", {{"x", "1"}}}, {"B", {}}}},
        {"root keys are not stored", "x=1\nA\n{\n}\ny=2\n", {{"A", {}}}},
        {"group without closing brace ends with the input", "A\n{\nx=1", {{"A", {{"x", "1"}}}}},
        {"empty body", "A\n{\n}\n", {{"A", {}}}},
        {"header with a colon and no base", "A :\n{\nx=1\n}\n", {{"A", {{"x", "1"}}}}},
        {"a } on the first line ends the read", "}\nA\n{\n}\n", {}},
        {"a lone { first in a body is ignored", "A\n{\n{\nx=1\n}\n", {{"A", {{"x", "1"}}}}},
        {"a byte-order mark before the first line", "\xEF\xBB\xBF" "A\n{\nx=1\n}\n", {{"A", {{"x", "1"}}}}},
        {"name and brace on one line", "A {\nx=1\nB{ // child\ny=2\n}\n}\n",
         {{"A", {{"x", "1"}}}, {"A:B", {{"y", "2"}}}}},
        {"base and brace on one line", "B {\na=1\n}\nD : B {\nb=2\n}\n",
         {{"B", {{"a", "1"}}}, {"D", {{"a", "1"}, {"b", "2"}}}}},
        {"a value ending in a brace stays a value", "A {\nk = v {\n}\n", {{"A", {{"k", "v {"}}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flatten(loadText(c.text)), c.expected) << c.what;
    }
}

// A second load merges group by group. Keys in both files take the second file's text, and keys or
// children found only in the first file stay. This differs from a second definition in one file,
// which replaces the whole group.
TEST_F(SettingsTest, LoadingTwoFilesMergesTheirGroups) {
    writeFile("one.txt", "A\n{\nx=1\ny=2\nS\n{\ns=1\n}\n}\n");
    writeFile("two.txt", "A\n{\ny=3\nz=4\n}\nB\n{\n}\n");
    Settings settings;
    settings.load("one.txt");
    settings.load("two.txt");
    EXPECT_EQ(flatten(settings),
              (Flat{{"A", {{"x", "1"}, {"y", "3"}, {"z", "4"}}}, {"A:S", {{"s", "1"}}}, {"B", {}}}));
}

// The store is left untouched, and the name is logged as it was passed, here relative to the
// working folder.
TEST_F(SettingsTest, MissingFileLeavesTheStoreAndLogsTheName) {
    Settings settings;
    settings.setInt("A", "x", 1);
    settings.load("nothing.txt");
    EXPECT_EQ(flatten(settings), (Flat{{"A", {{"x", "1"}}}}));
    EXPECT_EQ(loggedErrors(), std::vector<std::string>{"Failed to load non crypted file: nothing.txt"});
}

// Each text is read at construction. intValue reads a leading decimal whole number, ignores
// trailing text, reads 0x10 as 0, and saturates at the int32 limits. floatValue reads a leading
// float and clamps to ±FLT_MAX. boolValue follows intValue, so 0.5 reads false even though its
// float is 0.5.
TEST(SettingValueTest, Readings) {
    const struct {
        std::string text;
        int32_t intValue;
        float floatValue;
        bool boolValue;
        SettingVector vector;
    } cases[] = {
        {"12abc", 12, 12.0f, true, {}},
        {"-", 0, 0.0f, false, {}},
        {"x%25", 25, 25.0f, true, {}},
        {"50%", 50, 50.0f, true, {}},
        {"a%b%7", 7, 7.0f, true, {}},
        {"1.5,2.5,3.5", 1, 1.5f, true, {1.5f, 2.5f, 3.5f}},
        {"10,0,-25.5", 10, 10.0f, true, {10.0f, 0.0f, -25.5f}},
        {"1,2", 1, 1.0f, true, {1.0f, 0.0f, 0.0f}},
        {"1, 2, 3", 1, 1.0f, true, {1.0f, 0.0f, 0.0f}},
        {"x,2,3", 0, 0.0f, false, {}},
        {"1,y,3", 1, 1.0f, true, {1.0f, 0.0f, 3.0f}},
        {"1,2,inf", 1, 1.0f, true, {1.0f, 2.0f, 0.0f}},
        {"abc", 0, 0.0f, false, {}},
        {"true", 0, 0.0f, false, {}},
        {"0.5", 0, 0.5f, false, {}},
        {"-2.5e1x", -2, -25.0f, true, {}},
        {"+7", 7, 7.0f, true, {}},
        {"0x10", 0, 0.0f, false, {}},
        {"  8  // eight", 8, 8.0f, true, {}},
        {"99999999999", INT32_MAX, 99999999999.0f, true, {}},
        {"-99999999999", INT32_MIN, -99999999999.0f, true, {}},
        {"2147483648", INT32_MAX, 2147483648.0f, true, {}},
        {"-2147483648", INT32_MIN, -2147483648.0f, true, {}},
        {"1e999", 1, FLT_MAX, true, {}},
        {"-1e999", -1, -FLT_MAX, true, {}},
        {"1e999,1,1", 1, FLT_MAX, true, {}},
    };
    for (const auto& c : cases) {
        const SettingValue value(c.text);
        EXPECT_EQ(value.intValue, c.intValue) << c.text;
        EXPECT_EQ(value.floatValue, c.floatValue) << c.text;
        EXPECT_EQ(value.boolValue, c.boolValue) << c.text;
        EXPECT_EQ(value.vector.x, c.vector.x) << c.text;
        EXPECT_EQ(value.vector.y, c.vector.y) << c.text;
        EXPECT_EQ(value.vector.z, c.vector.z) << c.text;
    }
    // The kept text is trimmed and loses its trailing // comment.
    EXPECT_EQ(SettingValue("  8  // eight").text, "8");
}

// The setters store text, and each getter reports whether both the group and the key exist,
// writing its output only then.
TEST(SettingsStoreTest, GettersSettersAndKeys) {
    Settings s;
    s.setString("G", "word", "abc");
    s.setString("G", "twelve", "12");
    s.setInt("G", "neg", -5);
    s.setInt("H:I", "zero", 0);

    int i = 99;
    EXPECT_TRUE(s.getInt("G", "word", i));
    EXPECT_EQ(i, 0);  // present but no number: 0, not the preset
    i = 99;
    EXPECT_TRUE(s.getInt("G", "twelve", i));
    EXPECT_EQ(i, 0);  // set as text, not reparsed
    i = 99;
    EXPECT_FALSE(s.getInt("G", "absent", i));
    EXPECT_FALSE(s.getInt("Absent", "word", i));
    EXPECT_EQ(i, 99);

    std::string text = "preset";
    // setInt stores the decimal text, so getString returns -5.
    EXPECT_TRUE(s.getString("G", "neg", text));
    EXPECT_EQ(text, "-5");
    float f = 1.0f;
    EXPECT_TRUE(s.getFloat("G", "neg", f));
    EXPECT_EQ(f, -5.0f);
    bool b = false;
    EXPECT_TRUE(s.getBool("G", "neg", b));
    // The flag follows the integer reading, and -5 is non-zero.
    EXPECT_TRUE(b);
    EXPECT_TRUE(s.getBool("H:I", "zero", b));
    EXPECT_FALSE(b);
    SettingVector v{7, 7, 7};
    EXPECT_FALSE(s.getVector("G", "absent", v));
    EXPECT_EQ(v.x, 7.0f);
    EXPECT_TRUE(s.getVector("G", "neg", v));
    // The key exists but its text is no comma list, so x is overwritten with 0 rather than left at
    // 7.
    EXPECT_EQ(v.x, 0.0f);

    std::vector<std::string> keys{"kept"};
    // Keys are appended after the vector's existing content in sorted order, not in the order they
    // were set.
    s.listKeys("G", keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"kept", "neg", "twelve", "word"}));
    // An absent group appends nothing and leaves the size at 4.
    s.listKeys("Absent", keys);
    EXPECT_EQ(keys.size(), 4u);

    EXPECT_TRUE(s.hasKey("G", "word"));
    EXPECT_TRUE(s.removeKey("G", "word"));
    EXPECT_FALSE(s.hasKey("G", "word"));
    EXPECT_FALSE(s.removeKey("G", "word"));
    EXPECT_FALSE(s.removeKey("Absent", "word"));
}

// splitList appends to out and keeps empty pieces at the start or between separators, but drops
// one trailing empty piece. An empty text adds nothing.
TEST(SettingsStoreTest, SplitList) {
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,,c", {"a", "b", "", "c"}},
        {"a,b,", {"a", "b"}},
        {",a", {"", "a"}},
        {"3, 5", {"3", " 5"}},
        {"", {}},
        {"single", {"single"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out{"before"};
        Settings::splitList(c.text, out, ',');
        std::vector<std::string> expected{"before"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected) << c.text;
    }
}

// save writes groups in path order with CRLF line ends, four blanks per level and sorted keys, and
// drops comments. ServerConfig is written before links because uppercase letters sort first.
TEST_F(SettingsTest, SaveWritesTheCanonicalLayout) {
    Settings s = loadText("links\n{\n}\nServerConfig\n{\nport = 61116 // p\nname = Alpha\n}\n");
    s.save("out.txt");
    EXPECT_EQ(readFile("out.txt"),
              "ServerConfig\r\n{\r\n    name = Alpha\r\n    port = 61116\r\n}\r\nlinks\r\n{\r\n}\r\n");

    // A child group is written inside its parent, after the parent's keys.
    s.setInt("ServerConfig:Extra", "a", 1);
    s.save("out.txt");
    EXPECT_EQ(readFile("out.txt"),
              "ServerConfig\r\n{\r\n    name = Alpha\r\n    port = 61116\r\n"
              "    Extra\r\n    {\r\n        a = 1\r\n    }\r\n}\r\nlinks\r\n{\r\n}\r\n");
}

TEST_F(SettingsTest, SaveWritesMissingAncestorsAroundTheirChildren) {
    Settings s;
    s.setInt("A", "k", 1);
    s.setInt("X:Y", "y", 2);      // X missing: written at the top
    s.setInt("A:B:C", "c", 3);    // A:B missing: written inside A
    s.setString("X:Z", "z", "t");  // X now known
    s.save("out.txt");
    EXPECT_EQ(readFile("out.txt"),
              "X\r\n{\r\n"
              "    Y\r\n    {\r\n        y = 2\r\n    }\r\n"
              "    Z\r\n    {\r\n        z = t\r\n    }\r\n"
              "}\r\n"
              "A\r\n{\r\n    k = 1\r\n"
              "    B\r\n    {\r\n"
              "        C\r\n        {\r\n            c = 3\r\n        }\r\n"
              "    }\r\n"
              "}\r\n");
    // Reloading the file gives X and A:B as empty groups, so groups that existed only in their
    // children's paths become real after a save.
    Settings again;
    again.load("out.txt");
    EXPECT_EQ(flatten(again), (Flat{{"A", {{"k", "1"}}},
                                    {"A:B", {}},
                                    {"A:B:C", {{"c", "3"}}},
                                    {"X", {}},
                                    {"X:Y", {{"y", "2"}}},
                                    {"X:Z", {{"z", "t"}}}}));
}

// Load, save and load again keep every path, key and text, including inherited groups and values
// holding = and :. A second save then gives identical bytes.
TEST_F(SettingsTest, LoadSaveLoadKeepsPathsKeysAndTexts) {
    const std::string text =
        "// header comment\nroot = dropped\nServerConfig\n{\n  name = Zuvi Vaze // the name\n"
        "  password = a=b:c\n  empty =\n  bare line\n  links\n  {\n    one = host:1\n  }\n}\n"
        "Base\n{\n  v = 1,2,3\n  Deep\n  {\n    Deeper\n    {\n      k = x%25\n    }\n  }\n}\n"
        "Derived : Base\n{\n  v = 4\n}\n";
    const Settings first = loadText(text);
    first.save("round.txt");
    Settings second;
    second.load("round.txt");
    EXPECT_EQ(flatten(second), flatten(first));
    // Eight paths: ServerConfig, ServerConfig:links, Base, Base:Deep, Base:Deep:Deeper, Derived,
    // Derived:Deep and Derived:Deep:Deeper; the root key and the bare line are gone.
    EXPECT_EQ(flatten(first).size(), 8u);
    std::string saved;
    // Derived inherited Base's nested groups, and the % text comes back unchanged.
    EXPECT_TRUE(second.getString("Derived:Deep:Deeper", "k", saved));
    EXPECT_EQ(saved, "x%25");
    second.save("round2.txt");
    EXPECT_EQ(readFile("round2.txt"), readFile("round.txt"));
}

}  // namespace
