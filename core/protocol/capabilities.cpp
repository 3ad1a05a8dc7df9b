/*
 * Checks the form of an API key and of the signed request headers kept with it. One running nonce
 * is passed by reference from header to header, so they must be visited in signing order: whoami,
 * rig_mine, then the rental pages.
 */
#include "core/protocol/capabilities.h"

#include <string_view>

#include "core/util/hex.h"
#include "core/protocol/value_formats.h"

namespace bw {

namespace {

constexpr std::uint64_t kMaxNonce = 9'223'372'036'854'775'807ULL;  // 2^63 - 1

bool is_api_key_text(std::string_view key) {
  if (key.size() < 8 || key.size() > 128) return false;
  for (char c : key) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

bool check_capability_header(const Header& header, std::uint64_t& previous_nonce) {
  const auto value = parse_decimal_id(header.nonce, kMaxNonce);
  if (!value) return false;
  const bool greater = *value > previous_nonce;
  // Stored before the verdict is returned: after 5, a nonce of 3 is refused, yet 3 becomes the
  // bound for the next call.
  previous_nonce = *value;
  return greater && is_lower_hex(header.signature.view(), 40);
}

bool is_valid_capabilities(const Capabilities& capabilities) {
  if (!is_api_key_text(capabilities.api_key.view())) return false;
  if (capabilities.rental_pages.empty() || capabilities.rental_pages.size() > 10) return false;
  // With a strict comparison against 0, the first nonce must be at least 1.
  std::uint64_t previous = 0;
  if (!check_capability_header(capabilities.whoami, previous)) return false;
  if (!check_capability_header(capabilities.rig_mine, previous)) return false;
  for (const Header& page : capabilities.rental_pages) {
    if (!check_capability_header(page, previous)) return false;
  }
  return true;
}

}  // namespace bw
