// The verdict a server sends in the `param` of a login-result Notifier.
#pragma once

#include <cstdint>

namespace protocol {

inline constexpr int32_t verdictOpen = 1;      // no password on this server
inline constexpr int32_t verdictAccepted = 2;  // the password (or the account) matched
inline constexpr int32_t verdictDeclined = 3;
inline constexpr int32_t verdictFull = 4;      // the player limit is reached

}  // namespace protocol
