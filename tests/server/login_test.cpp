// Login verdicts, the Lumio path with its login logs, and the master server's verdicts.
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "protocol/login_verdicts.h"
#include "protocol/text.h"
#include "server/config/settings.h"
#include "server/core/login.h"
#include "tests/support/server_test.h"

using namespace support;
namespace fs = std::filesystem;

namespace {

// editionFlag 1 selects the account path with login logs; 0 is an ordinary client judged by the
// server password.
KSTMP::LogIn makeLogIn(const std::string& user, const std::string& password, bool lumio) {
    KSTMP::LogIn login;
    protocol::writeText(login.userName, user);
    protocol::writeText(login.password, password);
    login.editionFlag = lumio ? 1 : 0;
    return login;
}

class LoginTest : public ServerTest {
protected:
    // Sends the login and returns the verdict the client received (0 when none came).
    int login(Client& client, const KSTMP::LogIn& record) {
        client.clear();
        client.send(record);
        if (!pumpUntil([&] { return !client.notices(KSTMP::ntf_login_result).empty(); }))
            return 0;
        settle(20);
        return client.notices(KSTMP::ntf_login_result).front().param;
    }

    // One account has a password and nopass has an empty one, which the empty-password test relies
    // on.
    void writePasswords() {
        std::ofstream(folder + "/passwords.txt") << "PassWords\n{\n    captain1 = sail\n    nopass =\n}\n";
    }
};

struct OrdinaryRow {
    const char* name;
    const char* config;
    int playersBefore;
    const char* password;
    int verdict;
    const char* line;  // printed after "Log in: ..."; empty for none
};

// GoogleTest calls this to name a row in failure messages instead of printing its bytes.
void PrintTo(const OrdinaryRow& row, std::ostream* out) { *out << row.name; }

class LoginVerdictTest : public LoginTest, public ::testing::WithParamInterface<OrdinaryRow> {};

TEST_P(LoginVerdictTest, OrdinaryClient) {
    const OrdinaryRow& row = GetParam();
    startServer(row.config);
    for (int i = 0; i < row.playersBefore; ++i)
        join("p" + std::to_string(i), "Secret");  // admitted whether or not a password is set
    Client& client = connect();
    console();
    EXPECT_EQ(login(client, makeLogIn("bob", row.password, false)), row.verdict);
    EXPECT_EQ(client.count(KSTMP::cmd_game_type), row.verdict == protocol::verdictAccepted ? 1 : 0)
        << "a fresh game type follows verdict 2 only";
    const std::string text = console();
    // rfind(..., 0) == 0 tests that the text starts with the login line followed by the row's
    // verdict line.
    EXPECT_EQ(text.rfind("Log in: bob\n" + std::string(row.line), 0), 0u) << text;
    for (const char* other : {"accepted\n", "declined\n", "game is full\n"}) {
        if (std::string(other) != row.line) {
            EXPECT_EQ(text.find(other), std::string::npos) << other;
        }
    }
}

// An empty server password admits any password with verdictOpen and prints no verdict line.
// Otherwise the comparison is exact, so a different case or a trailing blank is declined. A full
// game gives verdictFull whether or not the password is right.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, LoginVerdictTest,
    ::testing::Values(OrdinaryRow{"NoPassword", "password =", 0, "anything", protocol::verdictOpen, ""},
                      OrdinaryRow{"Match", "password = Secret", 0, "Secret", protocol::verdictAccepted, "accepted\n"},
                      OrdinaryRow{"OtherCase", "password = Secret", 0, "secret", protocol::verdictDeclined, "declined\n"},
                      OrdinaryRow{"TrailingBlank", "password = Secret", 0, "Secret ", protocol::verdictDeclined, "declined\n"},
                      OrdinaryRow{"FullWithRightPassword", "password = Secret\nmax_players = 1", 1, "Secret",
                                  protocol::verdictFull, "game is full\n"},
                      OrdinaryRow{"FullWithoutPassword", "max_players = 2", 2, "", protocol::verdictFull, "game is full\n"}),
    [](const ::testing::TestParamInfo<OrdinaryRow>& info) { return std::string(info.param.name); });

// A frozen time, so that the three logins fall in one second and their log keys collide.
platform::CalendarTime fixedTime() { return platform::CalendarTime{2009, 12, 24, 18, 30, 5, 0}; }

// Account logins ignore max_players: the game is full, yet the right password is accepted and a
// wrong case is declined. The login log numbers the addresses 0 to 2 by login. The success key for
// that second holds 2, because the third login overwrote the first, and the failed key holds 1.
TEST_F(LoginTest, LumioLoginsAreJudgedByAccountAndLogged) {
    writePasswords();
    startServer("password = Secret\nmax_players = 1");
    join("full", "Secret");  // the player limit plays no part for this edition
    Client& client = connect();
    platform::setCalendarSource(&fixedTime);
    console();
    EXPECT_EQ(login(client, makeLogIn("captain1", "sail", true)), protocol::verdictAccepted);
    EXPECT_EQ(client.count(KSTMP::cmd_game_type), 1);
    EXPECT_EQ(login(client, makeLogIn("captain1", "Sail", true)), protocol::verdictDeclined);
    EXPECT_EQ(login(client, makeLogIn("captain1", "sail", true)), protocol::verdictAccepted);
    platform::setCalendarSource(nullptr);
    EXPECT_EQ(occurrences(console(), "Log in: captain1\nlogin lumio version\n"), 3);

    Settings log;
    log.load(folder + "/logins/captain1.log");
    std::vector<std::string> keys;
    log.listKeys("IPs", keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2"}));
    std::string address;
    EXPECT_TRUE(log.getString("IPs", "2", address));
    EXPECT_EQ(address, client.address().ToString(true));
    std::string entry;
    EXPECT_TRUE(log.getString("Login_success", "12/24/09_18:30:05", entry));
    EXPECT_EQ(entry, "2") << "the later login of the same second wins the key";
    EXPECT_TRUE(log.getString("Login_failed", "12/24/09_18:30:05", entry));
    EXPECT_EQ(entry, "1");
}

// An empty password is declined for an account with an empty password, for an unknown name and for
// an account with a password, and each attempt writes one failed entry.
TEST_F(LoginTest, LumioEmptyPasswordIsDeclinedAndLoggedAsFailed) {
    writePasswords();
    startServer();
    Client& client = connect();
    for (const char* user : {"nopass", "ghost", "captain1"}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(login(client, makeLogIn(user, "", true)), protocol::verdictDeclined);
        Settings log;
        log.load(folder + "/logins/" + user + ".log");
        std::vector<std::string> failed;
        log.listKeys("Login_failed", failed);
        EXPECT_EQ(failed.size(), 1u);
    }
}

// When the logins folder is missing, the login is still judged and accepted, and no login log is
// written.
TEST_F(LoginTest, MissingLoginsFolderDoesNotStopTheLogin) {
    writePasswords();
    fs::remove_all(folder + "/logins");
    startServer();
    Client& client = connect();
    EXPECT_EQ(login(client, makeLogIn("captain1", "sail", true)), protocol::verdictAccepted);
    EXPECT_FALSE(fs::exists(folder + "/logins")) << "the folder is not created";
}

TEST_F(LoginTest, UnsafeUserNamesStayInsideTheLoginsFolder) {
    startServer();
    Client& client = connect();
    const std::string traversal = "../../evil";
    EXPECT_EQ(login(client, makeLogIn(traversal, "x", true)), protocol::verdictDeclined);
    EXPECT_EQ(login(client, makeLogIn("/tmp/abs", "x", true)), protocol::verdictDeclined);
    std::vector<std::string> outside;
    // generic_string gives '/' separators on every platform, so the prefix test and the expected
    // paths match.
    const std::string top = fs::path(root).generic_string(), logins = fs::path(folder).generic_string() + "/logins/";
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string path = item.path().generic_string();
        if (item.is_regular_file() && path.rfind(logins, 0) != 0)
            outside.push_back(path.substr(top.size()));
    }
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"/console.txt", "/srv/log.html", "/srv/serverconfig.txt"}));
    // The escaped names turn the separators and dots into %XX, so both files are created inside
    // the logins folder.
    EXPECT_TRUE(fs::exists(folder + "/logins/%2E%2E%2F%2E%2E%2Fevil.log"));
    EXPECT_TRUE(fs::exists(folder + "/logins/%2Ftmp%2Fabs.log"));
}

// Letters, digits, spaces and a single dot between other characters stay as they are. A lone dot,
// a run of dots, slashes, backslashes, control characters, % and characters such as :*? become %
// with two uppercase hex digits. An empty name becomes "%". Escaping % gives a user literally
// named %2E%2E another file than "..".
TEST(LoginLogName, SafeNamesUnchangedOthersEscaped) {
    const std::pair<std::string, std::string> rows[] = {
        {"captain1", "captain1"},   {"a.b", "a.b"},           {"Anna Maria", "Anna Maria"},
        {"..", "%2E%2E"},           {".", "%2E"},             {"a..b", "a%2E%2Eb"},
        {"../x", "%2E%2E%2Fx"},     {"a/b", "a%2Fb"},         {"a\\b", "a%5Cb"},
        {"x\ty", "x%09y"},          {"50%", "50%25"},         {"", "%"},
        {"%2E%2E", "%252E%252E"},   {"a:b*c?", "a%3Ab%2Ac%3F"},
    };
    for (const auto& [user, expected] : rows)
        EXPECT_EQ(loginLogName(user), expected) << "user name \"" << user << "\"";
}

// The master server's verdict is passed on: success 1 gives accepted, 0 gives declined. No game
// type follows, the master gets nothing back, and the console shows one line.
TEST_F(LoginTest, MasterServerVerdictIsPassedToThePlayer) {
    startServer();
    Client& player = connect();
    Client& master = connect();
    struct Row {
        uint8_t success;
        int verdict;
        const char* line;
    } rows[] = {{1, protocol::verdictAccepted, "login success\n"}, {0, protocol::verdictDeclined, "login failed\n"}};
    for (const Row& row : rows) {
        player.clear();
        master.clear();
        console();
        KSTMP::VerifyLoginResult result;
        result.player.setFrom(player.address());
        result.success = row.success;
        master.send(result);
        ASSERT_TRUE(pumpUntil([&] { return !player.notices(KSTMP::ntf_login_result).empty(); }));
        settle(20);
        EXPECT_EQ(+player.notices(KSTMP::ntf_login_result).front().param, row.verdict);
        EXPECT_EQ(player.count(KSTMP::cmd_game_type), 0);
        EXPECT_TRUE(master.inbox().empty());
        EXPECT_EQ(console(), row.line);
    }
}

}  // namespace
