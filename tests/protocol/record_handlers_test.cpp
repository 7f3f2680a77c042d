/*
 * Tests compile-time handler tables: the recordId mapping, the CommandRecord concept,
 * dispatchRecord's handled, malformed and unknown outcomes, and findHandler lookup. One table uses
 * free functions that log into the global `calls`. The other uses member functions that get a
 * Receiver first and a pass number after it.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "protocol/record_handlers.h"
#include "record_samples.h"

namespace {

using namespace KSTMP;

static_assert(protocol::recordId<BaseCommand> == cmd_empty && protocol::recordId<ShipInfo> == cmd_ship_info &&
              protocol::recordId<simplePosition> == cmd_simple_position &&
              protocol::recordId<PirateResultsReply> == cmd_pirate_results_reply);
// Types outside the record family, even plain int, fail the concept.
static_assert(protocol::CommandRecord<PirateResults> && !protocol::CommandRecord<FakeAddress> &&
              !protocol::CommandRecord<int>);

// What the handlers of a server-shaped table saw.
struct Call {
    std::string what;
    SystemAddress sender;
    // The address the handler saw, compared with the packet buffer to show the record is read in
    // place.
    const unsigned char* record;
    int value;
};
// Global because free-function handlers have no context argument; each case clears it.
std::vector<Call> calls;

void onShipInfo(const SystemAddress& sender, ShipInfo* ship) {
    calls.push_back({"ship", sender, reinterpret_cast<const unsigned char*>(ship), ship->shipIndex});
    // The check after the case loop reads this value back from the packet bytes.
    ship->kills = 7;  // handlers may change the record in place
}
void onNotifier(const SystemAddress& sender, const Notifier* notifier) {
    calls.push_back({"notifier", sender, reinterpret_cast<const unsigned char*>(notifier), notifier->param});
}

// The compiler refuses a table whose entries are out of order or repeat a type; accept lists a
// type that is handled without a call.
constexpr auto serverTable = protocol::handlerTable<const SystemAddress&>(
    protocol::on<&onNotifier>(), protocol::on<&onShipInfo>(), protocol::accept<WeatherInfo>());

TEST(RecordHandlers, DispatchCallsTheEntryOfWellFormedRecordsOnly) {
    SystemAddress sender;
    sender.binaryAddress = 0x0100007F;
    sender.port = 5000;
    ShipInfo ship;
    ship.shipIndex = 4;
    Notifier notifier;
    notifier.param = -3;
    Bytes badSize = imageOf(ship);
    badSize[6] = 146;
    struct Case {
        const char* what;
        Bytes packet;
        protocol::Dispatch expected;
        const char* handler;  // nullptr: no handler runs
        int value;
    };
    // Wrong or short sizes of a listed type give malformed; types or identifiers absent from the
    // table give unknown.
    const Case cases[] = {
        {"ship", imageOf(ship), protocol::Dispatch::handled, "ship", 4},
        {"notifier, read through a const pointer", imageOf(notifier), protocol::Dispatch::handled, "notifier", -3},
        {"accepted without handler", freshImage<WeatherInfo>(), protocol::Dispatch::handled, nullptr, 0},
        {"listed type, header size wrong", badSize, protocol::Dispatch::malformed, nullptr, 0},
        {"listed type, one byte short", [&] { Bytes b = imageOf(ship); b.pop_back(); return b; }(),
         protocol::Dispatch::malformed, nullptr, 0},
        {"record the table leaves out", freshImage<Chat>(), protocol::Dispatch::unknown, nullptr, 0},
        {"identifier without a record", [&] { Bytes b = imageOf(ship); b[5] = 104; return b; }(),
         protocol::Dispatch::unknown, nullptr, 0},
        {"marker too short for an identifier", {25, 0, 0}, protocol::Dispatch::unknown, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        // A mutable copy, because handlers may write into the record and the record pointer is
        // compared with this buffer.
        Bytes packet = c.packet;
        EXPECT_EQ(protocol::dispatchRecord(serverTable, packet.data(), packet.size(), sender), c.expected);
        if (c.handler == nullptr) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].what, c.handler);
        EXPECT_EQ(calls[0].sender, sender);
        EXPECT_EQ(calls[0].record, packet.data()) << "read in place, not copied";
        EXPECT_EQ(calls[0].value, c.value);
    }

    Bytes changed = imageOf(ship);
    // A separate dispatch, since the loop's packets are copies discarded after each case.
    protocol::dispatchRecord(serverTable, changed.data(), changed.size(), sender);
    EXPECT_EQ(changed[96], 7);  // kills
}

// A client-shaped table: member functions, the receiver object first among the arguments.
struct Receiver {
    std::vector<std::string> seen;
    void take(int pass, Chat* chat) { seen.push_back(std::to_string(pass) + ":" + std::to_string(chat->chatScope)); }
    // A const member function, so it can only write the mutable `last`.
    void peek(int pass, const TeamScore* score) const { last = pass * 100 + score->team; }
    mutable int last = 0;
};

constexpr auto clientTable = protocol::handlerTable<Receiver&, int>(
    protocol::accept<BaseCommand>(), protocol::on<&Receiver::take>(), protocol::on<&Receiver::peek>());

TEST(RecordHandlers, MemberFunctionsReceiveTheirObjectAndLookupFindsEveryEntry) {
    // size() counts the accept entry as well as the two handlers.
    static_assert(clientTable.size() == 3);
    Receiver receiver;
    Chat chat;
    chat.chatScope = 9;
    Bytes chatBytes = imageOf(chat);
    TeamScore score;
    score.team = 1;
    Bytes scoreBytes = imageOf(score);
    EXPECT_EQ(protocol::dispatchRecord(clientTable, chatBytes.data(), chatBytes.size(), receiver, 2),
              protocol::Dispatch::handled);
    EXPECT_EQ(protocol::dispatchRecord(clientTable, scoreBytes.data(), scoreBytes.size(), receiver, 3),
              protocol::Dispatch::handled);
    // Pass 2 and chatScope 9 give "2:9".
    EXPECT_EQ(receiver.seen, std::vector<std::string>{"2:9"});
    // Pass 3 times 100 plus team 1 gives 301.
    EXPECT_EQ(receiver.last, 301);

    // Lookup on its own, for a receiver that does more between the check and the call.
    for (uint8_t id = 0; id < 255; ++id) {
        // Every id from 0 to 254 is probed; a listed id must yield its own entry and any other
        // must yield null.
        const auto* entry = protocol::findHandler(clientTable, id);
        const bool listed = id == cmd_empty || id == cmd_chat || id == cmd_team_score;
        ASSERT_EQ(entry != nullptr, listed) << int(id);
        if (entry) {
            EXPECT_EQ(entry->id, id);
            // Only the accept entry has a null call.
            EXPECT_EQ(entry->call == nullptr, id == cmd_empty);
        }
    }
}

}  // namespace
