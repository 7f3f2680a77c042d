// The dispatch of received packets into a running server with two players. The server runs
// in-process from a temporary folder on a loopback port, with two real client peers connected;
// before every input it is reset to the lobby with exactly those two players registered.
//
// Input: up to 16 chunks, each [control][length, 2 bytes little-endian][packet bytes]:
//   control bits 0-1: sender: 0 and 3 the first player, 1 the second, 2 an address that is
//                     not connected;
//   control bit 2:    after the packet, advance the clock by (control >> 3) * 250 ms and run
//                     the session tick (the timers of the main loop's pass).
// The server changes its working directory: give libFuzzer absolute paths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/rak_peer.h"
#include "protocol/records.h"
#include "protocol/text.h"
#include "server/config/engine_log.h"
#include "server/config/server_globals.h"
#include "server/core/admission.h"
#include "server/core/dispatch.h"
#include "server/send/peer.h"
#include "server/session/players.h"
#include "server/session/session.h"
#include "server/session/session_state.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/server_harness.h"

namespace {

struct Player {
    SystemAddress address;  // as the server sees it
    std::string name;
};
Player playerOne, playerTwo;
const SystemAddress stranger(0x0900007Fu, 999);  // 127.0.0.9:999, never connected
support::ServerHarness* server = nullptr;

// What the peers received meanwhile is not looked at; only the fed packets are dispatched.
void drainPeers() {
    for (auto& client : server->clients)
        client->poll([](std::span<const unsigned char>) {});
    while (Packet* packet = rakPeer->Receive())
        rakPeer->DeallocatePacket(packet);
}

// Admitted as a login would admit it, then entered in the player table.
void registerPlayer(const Player& p) {
    admitConnection(p.address);
    KSTMP::PlayerInfo info;
    protocol::writeText(info.name, p.name);
    info.joined = 1;
    on_player_info(p.address, &info);
}

void startServer() {
    // A step of the harness that fails is a finding, as a failed check is.
    support::setHarnessHooks({[](const std::string& message) {
                                  std::fprintf(stderr, "fuzz_dispatch: %s\n", message.c_str());
                                  std::abort();
                              },
                              nullptr});
    // Console: output discarded; the input is never typed to.
    static support::ServerHarness harness(support::ConsoleOutput::discarded);
    server = &harness;
    FUZZ_CHECK(harness.start());
    int index = 0;
    for (Player* p : {&playerOne, &playerTwo}) {
        const support::Client& client = harness.connect();
        p->address = client.address();
        p->name = "player " + std::to_string(++index);
        FUZZ_CHECK(p->address != UNASSIGNED_SYSTEM_ADDRESS);
    }
}

// Back to the lobby with the two players, as after a fresh start and two joins.
void resetServer() {
    serverRunning = true;  // an input may have ended the main loop (everybody left a battle)
    clear_everything();
    registerPlayer(playerOne);
    registerPlayer(playerTwo);
    FUZZ_CHECK(players().size() == 2 && currentPhase() == phase_reservations);
    EngineLog::instance().close();  // log.html starts again, so it cannot grow without end
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetServer();
    size_t at = 0;
    for (int chunk = 0; chunk < 16 && size - at >= 3; ++chunk) {
        const uint8_t control = data[at];
        size_t length = data[at + 1] | size_t{data[at + 2]} << 8;
        at += 3;
        if (length > size - at) length = size - at;

        // A packet as the transport hands it up: its bytes in a block of exactly their size.
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[length ? length : 1]);
        std::memcpy(bytes.get(), data + at, length);
        at += length;
        Packet packet{};
        switch (control & 3) {
        case 1: packet.systemAddress = playerTwo.address; packet.systemIndex = 1; break;
        case 2: packet.systemAddress = stranger; packet.systemIndex = 0xFFFF; break;
        default: packet.systemAddress = playerOne.address; packet.systemIndex = 0; break;
        }
        packet.length = static_cast<unsigned>(length);
        packet.bitSize = packet.length * 8;
        packet.data = bytes.get();
        dispatchPacket(&packet);

        if (control & 4) {
            support::advanceClock(static_cast<uint32_t>(control >> 3) * 250);
            session_tick();
        }
    }
    drainPeers();
    return 0;
}
