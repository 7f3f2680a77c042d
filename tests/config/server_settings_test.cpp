/*
 * Checks how loadServerSettings fills the global serverSettings from serverconfig.txt in a
 * temporary working folder, along with the links group and the buoy and start files named in it.
 * The fixture resets serverSettings once per test, so a test that loads twice sees which values
 * carry over into the second load. Tests that loop over cases call resetServerSettings themselves
 * to keep the cases apart. writeConfig wraps its lines in a ServerConfig group and can append more
 * groups after it, and ships() turns the fixed-size availableShips array into a vector for
 * comparison. The expectations cover derived values, range rules, the order of rand() draws, port
 * checks with their stdout message, and error entries written to log.html.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/program_path.h"
#include "server/config/event_log.h"
#include "server/config/server_settings.h"
#include "tests/config/temp_folder.h"

namespace {

class ServerSettingsTest : public TempFolderTest {
protected:
    // Runs the folder fixture first so the working directory is already the fresh folder, then
    // resets the global settings so no values from an earlier test remain.
    void SetUp() override {
        TempFolderTest::SetUp();
        resetServerSettings();
    }
    // Each call overwrites serverconfig.txt; 'more' goes after the ServerConfig group's closing
    // brace, which is how the Links test adds a top-level links group.
    void writeConfig(const std::string& serverConfigLines, const std::string& more = "") {
        writeFile("serverconfig.txt", "ServerConfig\n{\n" + serverConfigLines + "}\n" + more);
    }
    // Returns the loader's verdict, which PortOutsideTheRangeStopsTheStart shows is false for a
    // port outside 1 to 65535.
    bool load() { return loadServerSettings(dir_); }
    // Copies shipClassCount entries, and the tests compare against 11-element vectors, so they
    // rely on that count being 11.
    static std::vector<int> ships() {
        return std::vector<int>(serverSettings.availableShips,
                                serverSettings.availableShips + ServerSettings::shipClassCount);
    }
};

// With no serverconfig.txt the load still returns true and every field keeps the value
// resetServerSettings gave it.
TEST_F(ServerSettingsTest, WithoutAFileTheStartValuesStay) {
    EXPECT_TRUE(load());
    const ServerSettings& s = serverSettings;
    EXPECT_EQ(s.name, "Zuvi Vaze Vadaruri");
    EXPECT_EQ(s.port, 61116);
    EXPECT_EQ(s.timeOfDay, 12);
    EXPECT_EQ(s.weather, 0);
    EXPECT_EQ(s.gameLength, 15);
    // time_left_s is gameLength in seconds: 15 × 60 = 900.
    EXPECT_EQ(s.time_left_s, 900);
    EXPECT_TRUE(s.dcAllowed);
    EXPECT_TRUE(s.rtsAllowed);
    EXPECT_EQ(s.waitForOthersLength, 2);
    EXPECT_EQ(s.maxShipsPerPlayer, 1);
    EXPECT_EQ(s.playerLimit, 10);
    // maxShipSlots is playerLimit × maxShipsPerPlayer: 10 × 1 = 10.
    EXPECT_EQ(s.maxShipSlots, 10);
    EXPECT_FALSE(s.clanserver);
    // -1 marks a required version that has not been set yet; RequiredVersionIsKeptOnceSet depends
    // on this.
    EXPECT_EQ(s.requiredVersion, -1.0f);
    EXPECT_EQ(s.realism, 1);
    EXPECT_EQ(s.gameType, 0);
    EXPECT_EQ(s.password, "");
    // The default server name comes from the machine, so it is compared with the platform call,
    // not with a fixed text.
    EXPECT_EQ(s.servername, platform::computerName());
    EXPECT_FALSE(s.servername.empty());
    EXPECT_EQ(ships(), std::vector<int>(11, -1));
    EXPECT_TRUE(s.serverLinks.empty());
    EXPECT_TRUE(s.buoys.empty());
    EXPECT_TRUE(s.teamStarts.empty());
    // The angle is drawn on every load as rand() % 360 + 1, so only its range can be checked here.
    EXPECT_GE(s.randomAngle, 1);
    EXPECT_LE(s.randomAngle, 360);
    // serverconfig.txt, then the empty buoy and start file names.
    EXPECT_EQ(loggedErrors(), (std::vector<std::string>{
                                  "Failed to load non crypted file: " + dir_ + "/serverconfig.txt",
                                  "Failed to load non crypted file: ",
                                  "Failed to load non crypted file: ",
                              }));
}

// Every ServerConfig key shown reaches its field, and the derived fields are computed from the
// values read.
TEST_F(ServerSettingsTest, EveryKeyIsRead) {
    writeConfig(
        "port = 7000\nname = Alpha\nservername = Host\npassword = pw\ngame_type = 2\n"
        "time_of_day = 18\nweather = 3\ngame_length = 20\ndc_allowed = 0\nrts_allowed = 0\n"
        "wait_for_others_length = 5\nmax_ships_per_player = 3\nmax_players = 8\n"
        "clanserver = 1\nrequiredVersion = 1.2\nrealism = 0\ngroup_file = g.txt\n"
        "group_name = pool\n");
    load();
    const ServerSettings& s = serverSettings;
    EXPECT_EQ(s.port, 7000);
    EXPECT_EQ(s.name, "Alpha");
    EXPECT_EQ(s.servername, "Host");
    EXPECT_EQ(s.password, "pw");
    EXPECT_EQ(s.gameType, 2);
    EXPECT_EQ(s.timeOfDay, 18);
    EXPECT_EQ(s.weather, 3);
    EXPECT_EQ(s.gameLength, 20);
    // game_length 20 gives 20 × 60 = 1200 seconds.
    EXPECT_EQ(s.time_left_s, 1200);
    EXPECT_FALSE(s.dcAllowed);
    EXPECT_FALSE(s.rtsAllowed);
    EXPECT_EQ(s.waitForOthersLength, 5);
    EXPECT_EQ(s.maxShipsPerPlayer, 3);
    EXPECT_EQ(s.playerLimit, 8);
    // max_players 8 × max_ships_per_player 3 = 24 slots.
    EXPECT_EQ(s.maxShipSlots, 24);
    EXPECT_TRUE(s.clanserver);
    EXPECT_EQ(s.requiredVersion, 1.2f);
    EXPECT_EQ(s.realism, 0);
    EXPECT_EQ(s.groupFile, "g.txt");
    EXPECT_EQ(s.groupName, "pool");

    load();  // the same file again: same derived values
    // The derived values come from the values read in this load, so a repeat load of the same file
    // gives 24 again.
    EXPECT_EQ(s.playerLimit, 8);
    EXPECT_EQ(s.maxShipSlots, 24);
}

// The second file holds only max_ships_per_player. Port, player limit and group name keep the
// first file's values, while game type, realism and available ships go back to their start values.
TEST_F(ServerSettingsTest, MissingKeysKeepCurrentValuesExceptGameTypeRealismAndShips) {
    writeConfig("port = 7000\nmax_players = 4\nmax_ships_per_player = 2\ngame_type = 3\n"
                "realism = 0\navailable_ships = 1\ngroup_name = pool\n");
    load();
    writeConfig("max_ships_per_player = 5\n");
    load();
    const ServerSettings& s = serverSettings;
    EXPECT_EQ(s.port, 7000);
    EXPECT_EQ(s.playerLimit, 4);
    // The kept limit of 4 players × the new 5 ships = 20, so the product uses the value left over
    // from the first load.
    EXPECT_EQ(s.maxShipSlots, 20);
    EXPECT_EQ(s.gameType, 0);
    EXPECT_EQ(s.realism, 1);
    // available_ships = 1 from the first load is gone, so every slot is back to -1.
    EXPECT_EQ(ships(), std::vector<int>(11, -1));
    EXPECT_EQ(s.groupName, "pool");
}

// A number that does not parse reads as 0, and a flag is true for any non-zero whole number, so
// text such as true or yes reads false while 2 reads true.
TEST_F(ServerSettingsTest, MalformedNumbersReadAsZeroAndFlagsAsWholeNumbers) {
    writeConfig("port = abc\ndc_allowed = true\nrts_allowed = 2\nclanserver = yes\n"
                "max_players = 99999999999\nmax_ships_per_player = 99999999999\n"
                "game_length = 99999999999\n");
    load();
    // abc reads as 0; PortOutsideTheRangeStopsTheStart shows that such a port also stops the
    // start.
    EXPECT_EQ(serverSettings.port, 0);
    EXPECT_FALSE(serverSettings.dcAllowed);
    EXPECT_TRUE(serverSettings.rtsAllowed);
    EXPECT_FALSE(serverSettings.clanserver);
    // A value beyond the int range is clamped to INT32_MAX rather than wrapping to a negative
    // number.
    EXPECT_EQ(serverSettings.playerLimit, INT32_MAX);
    EXPECT_EQ(serverSettings.maxShipSlots, INT32_MAX);  // product clamped, no overflow
    // 99999999999 × 60 would overflow, and it too stays at INT32_MAX.
    EXPECT_EQ(serverSettings.time_left_s, INT32_MAX);
}

// Time of day is kept only from 0 to 24 and weather only from 0 to 3; outside those ranges a value
// is drawn. Game type keeps -1 to 4, but any other value falls back to 0 and is not drawn.
TEST_F(ServerSettingsTest, RangeRules) {
    const struct {
        const char* lines;
        int gameType, timeOfDay, weather;  // -100: one of the drawn values
    } cases[] = {
        {"time_of_day = 24\n", 0, 24, 0},
        {"time_of_day = 0\n", 0, 0, 0},
        {"time_of_day = 30\n", 0, -100, 0},
        {"time_of_day = -1\n", 0, -100, 0},
        {"weather = 0\n", 0, 12, 0},
        {"weather = 3\n", 0, 12, 3},
        {"weather = 4\n", 0, 12, -100},
        {"weather = -1\n", 0, 12, -100},
        {"game_type = -1\n", -1, 12, 0},
        {"game_type = 4\n", 4, 12, 0},
        {"game_type = 5\n", 0, 12, 0},
        {"game_type = -2\n", 0, 12, 0},
    };
    for (const auto& c : cases) {
        // Resetting per case makes every case start from time 12 and weather 0, so an expectation
        // of 12 or 0 really means that the field was left alone.
        resetServerSettings();
        writeConfig(c.lines);
        load();
        EXPECT_EQ(serverSettings.gameType, c.gameType) << c.lines;
        if (c.timeOfDay == -100) {
            // A drawn time is 6, 12 or 18, and a drawn weather is 1 to 3, so weather 0 can only
            // come from the file.
            EXPECT_TRUE(serverSettings.timeOfDay == 6 || serverSettings.timeOfDay == 12 ||
                        serverSettings.timeOfDay == 18) << c.lines;
        } else {
            EXPECT_EQ(serverSettings.timeOfDay, c.timeOfDay) << c.lines;
        }
        if (c.weather == -100) {
            EXPECT_GE(serverSettings.weather, 1) << c.lines;
            EXPECT_LE(serverSettings.weather, 3) << c.lines;
        } else {
            EXPECT_EQ(serverSettings.weather, c.weather) << c.lines;
        }
    }
}

// Fixes the order of rand() calls inside a load: the angle first, then the time of day if it is
// out of range, then the weather if it is out of range, and nothing more. srand with the same seed
// replays the sequence so the test can predict each draw.
TEST_F(ServerSettingsTest, RandomDrawsComeInTheStatedOrder) {
    const struct {
        const char* lines;
        bool drawsTime, drawsWeather;
    } cases[] = {
        {"time_of_day = 30\nweather = 9\n", true, true},
        {"time_of_day = 6\nweather = 9\n", false, true},
        {"time_of_day = 25\nweather = 1\n", true, false},
    };
    for (const auto& c : cases) {
        for (unsigned seed : {1u, 7u, 12345u}) {
            srand(seed);
            // Records the first three numbers this seed gives before load uses them up.
            const int angleDraw = rand();
            const int secondDraw = rand();
            const int thirdDraw = rand();
            resetServerSettings();
            writeConfig(c.lines);
            // Reseeds so that load sees exactly the recorded sequence.
            srand(seed);
            load();
            // For example, a draw of 725 gives 725 % 360 + 1 = 6.
            EXPECT_EQ(serverSettings.randomAngle, angleDraw % 360 + 1);
            if (c.drawsTime) {
                // A draw of 10 gives 6 × (10 % 3 + 1) = 12.
                EXPECT_EQ(serverSettings.timeOfDay, 6 * (secondDraw % 3 + 1));
            }
            // An in-range time of day draws nothing, so the weather takes the second number
            // instead of the third.
            const int weatherDraw = c.drawsTime ? thirdDraw : secondDraw;
            if (c.drawsWeather) {
                EXPECT_EQ(serverSettings.weather, weatherDraw % 3 + 1);
            }
            // Nothing else is drawn: the next number is the one after the used ones.
            const int used = 1 + c.drawsTime + c.drawsWeather;
            // Moves a fresh sequence past the draws load should make and keeps the next value.
            srand(seed);
            for (int i = 0; i < used; ++i) rand();
            const int expectedNext = rand();
            srand(seed);
            // After this load, rand() must return exactly that value; one extra or missing draw
            // inside load would shift it.
            load();
            EXPECT_EQ(rand(), expectedNext) << c.lines << " seed " << seed;
        }
    }
}

// Load returns false and prints one line for a port outside 1 to 65535, including text that reads
// as 0. The field keeps the value read either way.
TEST_F(ServerSettingsTest, PortOutsideTheRangeStopsTheStart) {
    const struct {
        const char* text;
        int port;
        bool accepted;
    } cases[] = {
        {"1", 1, true},           {"65535", 65535, true}, {"0", 0, false},
        {"65536", 65536, false},  {"-1", -1, false},      {"99999999", 99999999, false},
        {"abc", 0, false},
    };
    for (const auto& c : cases) {
        resetServerSettings();
        writeConfig(std::string("port = ") + c.text + "\n");
        // The message goes to stdout, so it is captured around the load alone.
        testing::internal::CaptureStdout();
        const bool running = load();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(running, c.accepted) << c.text;
        EXPECT_EQ(serverSettings.port, c.port) << c.text;
        EXPECT_EQ(printed, c.accepted ? std::string()
                                      : "Invalid port " + std::to_string(c.port) +
                                            " in serverconfig.txt: the port must be 1 to 65535\n")
            << c.text;
    }
}

// As Notepad saves it (byte-order mark, brace on the name's line), and without the group.
TEST_F(ServerSettingsTest, ConfigurationFormsAndAMissingGroup) {
    // Printed only when a file exists but holds no ServerConfig group; the no-file case prints
    // nothing.
    const std::string missing = "serverconfig.txt holds no ServerConfig group: the defaults apply\n";
    const struct {
        const char* what;
        std::string text;  // empty: no file
        int port;
        std::string printed;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBFServerConfig\r\n{\r\n    port = 7001\r\n}\r\n", 7001, ""},
        {"brace on the name's line", "ServerConfig {\n    port = 7002\n}\n", 7002, ""},
        {"both", "\xEF\xBB\xBFServerConfig {\r\n    port = 7003\r\n}\r\n", 7003, ""},
        {"another group only", "serverconfig\n{\n    port = 7004\n}\n", 61116, missing},
        {"empty file", " ", 61116, missing},
        {"no file", "", 61116, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetServerSettings();
        // Removes the file left by the previous case so that the no-file case really has none.
        std::filesystem::remove(path("serverconfig.txt"));
        // A single blank stands for an empty file, because an empty text means no file is written.
        if (!c.text.empty()) writeFile("serverconfig.txt", c.text);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(load());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(serverSettings.port, c.port);
    }
}

// requiredVersion is taken from the file only while the current value is negative. The start value
// -1 and a file value of -3 both leave room for the next file's 1.5, while 1.2 or 0 stays.
TEST_F(ServerSettingsTest, RequiredVersionIsKeptOnceSet) {
    const struct {
        const char* first;
        const char* second;
        float expected;
    } cases[] = {
        {"requiredVersion = 1.2\n", "requiredVersion = 1.5\n", 1.2f},
        {"requiredVersion = 0\n", "requiredVersion = 1.5\n", 0.0f},
        {"requiredVersion = -3\n", "requiredVersion = 1.5\n", 1.5f},
        {"", "requiredVersion = 1.5\n", 1.5f},
    };
    for (const auto& c : cases) {
        resetServerSettings();
        writeConfig(c.first);
        load();
        writeConfig(c.second);
        load();
        EXPECT_EQ(serverSettings.requiredVersion, c.expected) << c.first;
    }
}

// available_ships is a comma list that fills the slots from the front; slots it does not reach are
// -1. Each piece must be a whole number in the int range with at most a sign, so a blank, letters,
// trailing text or an overflow leave that slot at -1, and pieces after the eleventh are dropped.
TEST_F(ServerSettingsTest, AvailableShips) {
    const struct {
        const char* text;
        std::vector<int> expected;
    } cases[] = {
        {"3,5,7", {3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"3, 5", {3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"1,,x,+4,-2,5a,99999999999", {1, -1, -1, 4, -2, -1, -1, -1, -1, -1, -1}},
        {"0,1,2,3,4,5,6,7,8,9,10,11,12", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    // There is no reset between cases: as MissingKeys... shows, each load first sets every slot
    // back to -1, so a shorter list does not keep entries from the last case.
    for (const auto& c : cases) {
        writeConfig(std::string("available_ships = ") + c.text + "\n");
        load();
        EXPECT_EQ(ships(), c.expected) << c.text;
    }
}

// Each key of the top-level links group becomes one serverLinks entry, in file order. The key is
// the name, and the value is host:port, or just a port with an empty host.
TEST_F(ServerSettingsTest, Links) {
    // 25 characters; with zz appended the name is 27 long and must be cut to fit the field.
    const std::string name25 = "abcdefghijklmnopqrstuvwxy";
    // Longer than 25 characters, so the last part of the test sees it cut.
    const std::string host30 = "host.example.with.a.long.name";
    writeConfig("", "links\n{\n"
                    "    " + name25 + "zz = " + host30 + ":61117\n"
                    "    b = 10.0.0.2:61118\n"
                    "    c = 61119\n"
                    "    d = 10.0.0.4:port\n"
                    "    e = 10.0.0.5:70000\n"
                    "    f = 10.0.0.6:-1\n"
                    "    g = 10.0.0.7: 5\n"
                    "}\n");
    load();
    writeConfig("", "links\n{\n" + name25 + "zz = x:1\nb = 10.0.0.2:61118\nc = 61119\n"
                    "d = 10.0.0.4:port\ne = 10.0.0.5:70000\nf = 10.0.0.6:-1\ng = 10.0.0.7: 5\n}\n");
    load();  // the list is rebuilt, not appended to
    const auto& links = serverSettings.serverLinks;
    ASSERT_EQ(links.size(), 7u);
    EXPECT_EQ(std::string(links[0].linkName, 25), name25);  // no terminator
    // The field is read over its whole size and compared up to its first zero byte.
    EXPECT_EQ(std::string(links[0].ip, sizeof links[0].ip).c_str(), std::string("x"));
    // The unary plus promotes the field to int, so gtest prints a number and not a character.
    EXPECT_EQ(+links[0].port, 1);
    // Ports that are not plain digits, exceed 65535, are negative or have a blank after the colon
    // read as 0 while the host is kept; a value with no colon is taken as the port.
    const struct {
        const char* name;
        const char* host;
        uint16_t port;
    } rest[] = {
        {"b", "10.0.0.2", 61118}, {"c", "", 61119},        {"d", "10.0.0.4", 0},
        {"e", "10.0.0.5", 0},     {"f", "10.0.0.6", 0},    {"g", "10.0.0.7", 0},
    };
    for (size_t i = 0; i < std::size(rest); ++i) {
        const KSTMP::ServerLink& link = links[i + 1];
        EXPECT_EQ(std::string(link.linkName), rest[i].name);
        EXPECT_EQ(std::string(link.ip), rest[i].host) << rest[i].name;
        EXPECT_EQ(+link.port, rest[i].port) << rest[i].name;
        // Short texts are followed by zero bytes to the end of the field.
        for (size_t k = strlen(rest[i].host); k < sizeof link.ip; ++k) EXPECT_EQ(link.ip[k], 0);
    }

    writeConfig("", "links\n{\nlong = " + host30 + ":5\n}\n");
    load();
    // This load replaces all seven entries with one.
    ASSERT_EQ(links.size(), 1u);
    // The host is longer than the field, so only its first 25 bytes are kept.
    EXPECT_EQ(std::string(links[0].ip, 25), host30.substr(0, 25));
    EXPECT_EQ(+links[0].port, 5);
}

// Buoy groups are read as b0, b1, b2 and so on, and reading stops at the first missing number, so
// b3 after the missing b2 is never read.
TEST_F(ServerSettingsTest, BuoysEndAtTheFirstMissingGroup) {
    writeConfig("buoy_file = buoys/domination.txt\n");
    writeFile("buoys/domination.txt",
              "b0\n{\nType = 2\nNextType = 7\nPosition = 10,0,-25.5\nTime = 30\n}\n"
              "b1\n{\nType = 1\nEffectRange = 40\nHoldRange = 20\n}\n"
              "b3\n{\nType = 3\n}\n");
    load();
    const auto& buoys = serverSettings.buoys;
    ASSERT_EQ(buoys.size(), 2u);
    const KSTMP::BuoyInfo& b0 = buoys[0];
    EXPECT_EQ(+b0.buoyId, 0);
    EXPECT_EQ(+b0.buoyType, 2);
    // The file says NextType = 7, but the loaded value is -1.
    EXPECT_EQ(+b0.nextType, -1);
    EXPECT_EQ(+b0.position.x, 10.0f);
    EXPECT_EQ(+b0.position.y, 0.0f);
    EXPECT_EQ(+b0.position.z, -25.5f);
    EXPECT_EQ(+b0.timer, 30);
    // timerReset starts equal to Time, so both are 30.
    EXPECT_EQ(+b0.timerReset, 30);
    // Without EffectRange and HoldRange, both ranges are 10.
    EXPECT_EQ(+b0.effectRange, 10);
    EXPECT_EQ(+b0.holdRange, 10);
    EXPECT_EQ(+b0.paused, 1);
    EXPECT_EQ(+b0.team, -1);
    EXPECT_EQ(+b0.ship, -1);
    EXPECT_EQ(+b0.changed, 0);
    const KSTMP::BuoyInfo& b1 = buoys[1];
    EXPECT_EQ(+b1.buoyId, 1);
    EXPECT_EQ(+b1.buoyType, 1);
    // b1 gives no Time and no Position, so its timer is 0 and its position stays at the origin.
    EXPECT_EQ(+b1.timer, 0);
    EXPECT_EQ(+b1.effectRange, 40);
    EXPECT_EQ(+b1.holdRange, 20);
    EXPECT_EQ(+b1.position.x, 0.0f);

    load();  // rebuilt, not appended
    // Two again, not four: the list is rebuilt on each load.
    EXPECT_EQ(serverSettings.buoys.size(), 2u);
}

// 200 groups are written, but only maxBuoys are kept; the ids run from 0 and the last one kept is
// 127.
TEST_F(ServerSettingsTest, BuoyListStopsWhereIdsWouldWrap) {
    std::string file;
    for (int i = 0; i < 200; ++i) file += "b" + std::to_string(i) + "\n{\nType = 1\n}\n";
    writeFile("many.txt", file);
    writeConfig("buoy_file = many.txt\n");
    load();
    ASSERT_EQ(serverSettings.buoys.size(), static_cast<size_t>(maxBuoys));
    EXPECT_EQ(+serverSettings.buoys.back().buoyId, 127);
}

// Start groups are team0, team1 and so on, and each holds positions under the keys 0, 1 and so on.
// Both counts stop at the first missing number, so team0 keeps keys 0 and 1 but not 3, and team3
// is never read after the missing team2.
TEST_F(ServerSettingsTest, StartFilesWithGapsAndTeamCentres) {
    writeConfig("start_file = starts.txt\n");
    writeFile("starts.txt",
              "team0\n{\n0 = 0,0,0\n1 = 10,2,-4\n3 = 99,99,99\n}\n"
              "team1\n{\n0 = 5,5,5\n2 = 7,7,7\n}\n"
              "team3\n{\n0 = 1,1,1\n}\n");
    load();
    const auto& starts = serverSettings.teamStarts;
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(starts.at(0).size(), 2u);
    EXPECT_EQ(+starts.at(0)[1].x, 10.0f);
    EXPECT_EQ(+starts.at(0)[1].z, -4.0f);
    ASSERT_EQ(starts.at(1).size(), 1u);
    EXPECT_EQ(+starts.at(1)[0].y, 5.0f);
    // Each team centre is the mean of its starts: (0,0,0) and (10,2,-4) give (5,1,-2), and team1's
    // single start (5,5,5) is its own centre.
    const auto& centres = serverSettings.teamCentres;
    ASSERT_EQ(centres.size(), 2u);
    EXPECT_EQ(+centres.at(0).x, 5.0f);
    EXPECT_EQ(+centres.at(0).y, 1.0f);
    EXPECT_EQ(+centres.at(0).z, -2.0f);
    EXPECT_EQ(+centres.at(1).x, 5.0f);

    writeFile("starts.txt", "team0\n{\n1 = 1,1,1\n}\nteam1\n{\n0 = 1,1,1\n}\n");
    load();  // a team without key 0 ends the list
    EXPECT_TRUE(serverSettings.teamStarts.empty());
    EXPECT_TRUE(serverSettings.teamCentres.empty());
}

// The buoy and start files are loaded into the same store, and group_file and group_name are read
// after that. A ServerConfig group in either file overrides them, while port was already read from
// the main file.
TEST_F(ServerSettingsTest, GroupFileKeysMayComeFromTheBuoyOrStartFile) {
    writeConfig("group_file = a.txt\ngroup_name = first\nport = 1\nbuoy_file = b.txt\n"
                "start_file = s.txt\n");
    writeFile("b.txt", "ServerConfig\n{\ngroup_file = from_buoys.txt\nport = 2\n}\n");
    writeFile("s.txt", "ServerConfig\n{\ngroup_name = from_starts\n}\n");
    load();
    EXPECT_EQ(serverSettings.groupFile, "from_buoys.txt");
    EXPECT_EQ(serverSettings.groupName, "from_starts");
    EXPECT_EQ(serverSettings.port, 1);  // read before the other files were loaded
}

// The event log, the service keys and the pool step are the server's (tests/server/startup_test).
TEST_F(ServerSettingsTest, LoadOnlyReads) {
    // event_log and group_file are only stored. Nothing is printed, and no log is opened or
    // created.
    writeConfig("event_log = events.log\ngroup_file = pool.txt\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(load());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(serverSettings.eventLog, "events.log");
    EXPECT_EQ(serverSettings.groupFile, "pool.txt");
    EXPECT_FALSE(eventLogOpen());
    EXPECT_FALSE(exists("events.log"));
}

}  // namespace
