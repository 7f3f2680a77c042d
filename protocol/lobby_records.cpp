/*
 * Default constructors and copy assignments of the lobby records. LogIn's two constructors share
 * init, which the records built on LogIn reach by passing their own identifier and size. Every
 * other record passes its identifier and size straight to BaseCommand. Text fields are zeroed with
 * memset. Assignments are defaulted except UpdateAccount's, which copies its header and two arrays
 * by hand.
 */
#include <cstring>

#include "protocol/lobby_records.h"

namespace KSTMP {

Notifier::Notifier()
    : BaseCommand(cmd_notifier, 36),
      code(0),
      param(0) {}

Notifier& Notifier::operator=(const Notifier&) = default;

// Delegates, so a plain LogIn and its subclasses go through the same initialisation.
LogIn::LogIn() : LogIn(cmd_log_in, 339) {}

// init runs in the body, after BaseCommand has set the header, and does not touch the header.
LogIn::LogIn(cmd_types id, int size) : BaseCommand(id, size) { init(); }

// Every login field starts zeroed except version, which starts at 1.0f.
void LogIn::init() {
    std::memset(userName, 0, sizeof userName);
    std::memset(password, 0, sizeof password);
    version = 1.0f;
    std::memset(reserved, 0, sizeof reserved);
    editionFlag = 0;
}

LogIn& LogIn::operator=(const LogIn&) = default;

// VerifyLogin is a LogIn under another identifier and size, so it carries the same user name and
// password fields.
VerifyLogin::VerifyLogin()
    : LogIn(cmd_verify_login, 356),
      server(FakeAddress::unassigned()),
      player(FakeAddress::unassigned()),
      verifyFlag(0) {}

VerifyLogin& VerifyLogin::operator=(const VerifyLogin&) = default;

VerifyLoginResult::VerifyLoginResult()
    : BaseCommand(cmd_verify_login_result, 45),
      server(FakeAddress::unassigned()),
      player(FakeAddress::unassigned()),
      success(0) {}

VerifyLoginResult& VerifyLoginResult::operator=(const VerifyLoginResult&) = default;

// gameType 0 is gameTypeLastShipFloating of game_types.h.
GameType::GameType()
    : BaseCommand(cmd_game_type, 130),
      openServer(0),
      playerCount(0),
      freeSlots(0),
      maxShipsPerPlayer(0),
      yourReservedSlots(0),
      reservedSlots(0),
      gameType(0),
      timeOfDay(12),
      weather(1),
      gameLength(15),
      countdown(2),
      spare(0),
      serverAddress(FakeAddress::unassigned()),
      dcAllowed(1),
      rtsAllowed(1),
      countdownRunning(0),
      realism(1),
      requiredVersion(0.0f) {
    std::memset(name, 0, sizeof name);
    std::memset(serverName, 0, sizeof serverName);
    // availableShips starts with every byte 0xFF, the name fields with zeros.
    std::memset(availableShips, 0xFF, sizeof availableShips);
}

GameType& GameType::operator=(const GameType&) = default;

ServerLink::ServerLink()
    : BaseCommand(cmd_server_link, 80),
      port(0) {
    std::memset(ip, 0, sizeof ip);
    std::memset(linkName, 0, sizeof linkName);
}

ServerLink& ServerLink::operator=(const ServerLink&) = default;

SlotInfo::SlotInfo()
    : BaseCommand(cmd_slot_info, 31),
      playerSlots(0),
      reservedSlots(0),
      freeSlots(0) {}

SlotInfo& SlotInfo::operator=(const SlotInfo&) = default;

// phase 0 is phaseReservations, the lobby, in phases.h.
ConnectionStatus::ConnectionStatus()
    : BaseCommand(cmd_connection_status, 32),
      phase(0) {}

ConnectionStatus& ConnectionStatus::operator=(const ConnectionStatus&) = default;

PlayerInfo::PlayerInfo()
    : BaseCommand(cmd_player_info, 77),
      playerData(0),
      joined(1),
      readyToInit(0),
      team(0) {
    std::memset(name, 0, sizeof name);
    // playerFlags starts with every byte 0xFF; joined starts at 1.
    std::memset(playerFlags, 0xFF, sizeof playerFlags);
}

PlayerInfo& PlayerInfo::operator=(const PlayerInfo&) = default;

// Both chat fields start at 255, not zero.
Chat::Chat()
    : BaseCommand(cmd_chat, 592),
      chatTarget(255),
      chatScope(255) {
    std::memset(sender, 0, sizeof sender);
    std::memset(message, 0, sizeof message);
}

Chat& Chat::operator=(const Chat&) = default;

Authentication::Authentication()
    : BaseCommand(cmd_authentication, 242),
      accountValue(0.0f),
      accountFlagA(0),
      accountFlagB(1) {
    std::memset(accountName, 0, sizeof accountName);
    std::memset(accountField1, 0, sizeof accountField1);
    std::memset(accountField2, 0, sizeof accountField2);
    std::memset(accountField3, 0, sizeof accountField3);
}

Authentication& Authentication::operator=(const Authentication&) = default;

UpdateAccount::UpdateAccount()
    : BaseCommand(cmd_update_account, 206) {
    std::memset(accountText, 0, sizeof accountText);
    std::memset(accountValues, 0, sizeof accountValues);
}

// Written by hand: the header first, then both arrays by memcpy. A field added to UpdateAccount
// must be added here too.
UpdateAccount& UpdateAccount::operator=(const UpdateAccount& o) {
    BaseCommand::operator=(o);
    std::memcpy(accountText, o.accountText, sizeof accountText);
    std::memcpy(accountValues, o.accountValues, sizeof accountValues);
    return *this;
}

UpdateInGame::UpdateInGame()
    : BaseCommand(cmd_update_in_game, 179),
      statusFlag(0) {
    std::memset(statusText, 0, sizeof statusText);
}

UpdateInGame& UpdateInGame::operator=(const UpdateInGame&) = default;

VersionUpdate::VersionUpdate()
    : BaseCommand(cmd_version_update, 804),
      player(FakeAddress::unassigned()) {
    std::memset(narrowText, 0, sizeof narrowText);
    // wideText here is a member array, cleared over its full sizeof like narrowText.
    std::memset(wideText, 0, sizeof wideText);
}

VersionUpdate& VersionUpdate::operator=(const VersionUpdate&) = default;

// Both check addresses start unassigned and the version at 0.0f.
CheckForUpdate::CheckForUpdate()
    : BaseCommand(cmd_check_for_update, 56),
      version(0.0f),
      checkAddressA(FakeAddress::unassigned()),
      checkAddressB(FakeAddress::unassigned()) {
    std::memset(checkBytes, 0, sizeof checkBytes);
}

CheckForUpdate& CheckForUpdate::operator=(const CheckForUpdate&) = default;

}  // namespace KSTMP
