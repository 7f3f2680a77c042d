/*
 * Builds the GameType record describing the server for one address, from serverSettings and a
 * snapshot of the session, and sends the configured server links. sendCount limits the game-type
 * console line to every fifth send, and resetLobbyCounters sets that count back to zero.
 */
#include "server/core/lobby.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "protocol/records.h"
#include "server/config/line_budget.h"
#include "server/config/server_settings.h"
#include "server/pool/instance_pool.h"
#include "server/send/peer.h"
#include "server/send/send.h"
#include "server/session/session_seam.h"

namespace {

int sendCount = 0;

// At most 24 characters, always zero-terminated.
void copyName(char (&field)[25], const std::string& text) {
    // A 30-character name keeps its first 24 bytes. The rest of the 25-byte field is zero-filled,
    // so the last byte is always 0.
    const size_t n = std::min<size_t>(text.size(), 24);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof field - n);
}

}  // namespace

void sendGameType(const SystemAddress& address) {
    const ServerSettings& settings = serverSettings;
    const SessionSnapshot session = sessionSnapshot();
    KSTMP::GameType record;
    record.target.setFrom(address);
    copyName(record.name, settings.name);
    copyName(record.serverName, settings.servername);
    // The server is announced as open exactly when no password is set.
    record.openServer = settings.password.empty() ? 1 : 0;
    record.playerCount = static_cast<uint8_t>(session.players.size());
    record.freeSlots = static_cast<uint8_t>(session.freeSlots);
    record.maxShipsPerPlayer = static_cast<uint8_t>(settings.maxShipsPerPlayer);
    // This field is the only one that depends on the receiving address. The other counts are for
    // the whole session.
    record.yourReservedSlots = static_cast<uint8_t>(sessionStanding(address).reservedSlots);
    record.reservedSlots = static_cast<uint8_t>(session.reservedSlots);
    record.gameType = static_cast<uint32_t>(settings.gameType);
    record.timeOfDay = static_cast<uint8_t>(settings.timeOfDay);
    record.weather = static_cast<uint8_t>(settings.weather);
    record.heading = settings.randomAngle;
    // Lengths beyond what a field holds are announced as its largest value, not wrapped.
    record.gameLength = static_cast<uint8_t>(std::clamp(settings.gameLength, 0, 255));
    const bool counting = session.countdownRunning;
    // While the countdown runs, the milliseconds left become whole seconds (12500 gives 12).
    // Otherwise the configured wait length is used. Either value is clamped to 0..65535.
    record.countdown = static_cast<uint16_t>(
        std::clamp(counting ? session.countdownLeftMs / 1000 : settings.waitForOthersLength, 0, 65535));
    for (size_t i = 0; i < std::size(record.availableShips); ++i)
        record.availableShips[i] = static_cast<uint8_t>(settings.availableShips[i]);
    record.spare = 0;
    record.phase = static_cast<uint32_t>(session.phase);
    // The server's address is the one the transport uses toward this address.
    record.serverAddress.setFrom(rakPeer->GetExternalID(address));
    record.dcAllowed = settings.dcAllowed ? 1 : 0;
    record.rtsAllowed = settings.rtsAllowed ? 1 : 0;
    record.countdownRunning = counting ? 1 : 0;
    record.realism = static_cast<uint32_t>(settings.realism);
    record.requiredVersion = settings.requiredVersion;
    sendRecord(&record);
    // The line is printed on sends 0, 5, 10 and so on, counted since the last reset.
    if (sendCount % 5 == 0)
        platform::consolePrint("%d Sending game modes to: %s\n", sendCount, addressText(address));
    ++sendCount;
}

void resetLobbyCounters() { sendCount = 0; }

void sendServerLinks(const SystemAddress& address) {
    // Each link is sent to this one address only.
    for (KSTMP::ServerLink link : serverSettings.serverLinks)
        sendRecordTo(&link, address);
    if (lineAllowed(LineKind::serverLinks, address))
        platform::consolePrint("Sending server links to: %s\n", addressText(address));
    wakeServersOnRequest();
}
