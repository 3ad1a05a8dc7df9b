/*
 * Packs a uid into a fixed 16-byte SID by shifting out its bytes, which gives the same result on
 * any host byte order.
 */
#include "platform/user/user_sid.h"

#include <unistd.h>

namespace bw {

std::array<std::uint8_t, kUnixUserSidBytes> unix_user_sid(uid_t uid) {
  const auto id = static_cast<std::uint32_t>(uid);
  // Uid 1000 is 0x3e8, so the last four bytes are e8 03 00 00.
  return {
      1,                 // revision
      2,                 // sub-authority count
      0, 0, 0, 0, 0, 22,  // identifier authority 22 ("Unix user"), big-endian
      1, 0, 0, 0,        // sub-authority 1, little-endian
      static_cast<std::uint8_t>(id & 0xffU),
      static_cast<std::uint8_t>((id >> 8) & 0xffU),
      static_cast<std::uint8_t>((id >> 16) & 0xffU),
      static_cast<std::uint8_t>((id >> 24) & 0xffU),
  };
}

PlatformResult<std::vector<std::uint8_t>> current_user_sid() {
  const auto sid = unix_user_sid(geteuid());
  return std::vector<std::uint8_t>(sid.begin(), sid.end());
}

}  // namespace bw
