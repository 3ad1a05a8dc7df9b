/*
 * Turns a requested list of rig IDs into one canonical list and hashes it. The digest covers the
 * list exactly as passed, so only normalised input gives the same set of rigs the same digest.
 */
#include "app/account/preparation/preparation_scope.h"

#include <algorithm>
#include <string_view>

#include "core/util/sha.h"

namespace bw {
namespace {

constexpr std::string_view kScopeDomain = "Velmorant Brackenway automatic preparation scope v1";
constexpr std::size_t kMaxRigIdDigits = 20;

bool is_rig_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxRigIdDigits || id.front() == '0') return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric order of IDs without leading zeros: shorter first, then by digits.
bool numerically_before(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::optional<std::vector<std::string>> normalize_rig_id_list(const std::vector<std::string>& rig_ids) {
  // The limit applies before duplicates go: 1,001 copies of one ID are refused.
  if (rig_ids.empty() || rig_ids.size() > kMaxPreparationRigs) return std::nullopt;
  if (!std::all_of(rig_ids.begin(), rig_ids.end(), is_rig_id)) return std::nullopt;
  std::vector<std::string> out = rig_ids;
  std::sort(out.begin(), out.end(), numerically_before);
  // std::unique drops only neighbouring equals, so the sort must come first: 10, 9, 10 becomes 9,
  // 10.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool is_same_rig_id_list(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

std::string digest_preparation_scope(const std::vector<std::string>& rig_ids) {
  std::string bytes(kScopeDomain);
  bytes.push_back('\0');
  for (const std::string& id : rig_ids) {
    // The length prefix keeps the ID boundaries in the hash; without it, {1, 23} and {12, 3} would
    // both contribute 123.
    auto length = static_cast<std::uint64_t>(id.size());
    for (int shift = 56; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<char>((length >> shift) & 0xffU));
    }
    bytes += id;
  }
  return sha256_hex(bytes);
}

}  // namespace bw
