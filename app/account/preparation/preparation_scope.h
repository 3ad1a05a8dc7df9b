#pragma once
// The exact rig scope of an automatic-pricing preparation: the normalised
// rig ID list and the digest that names it in the confirmation the owner
// sends back.

#include <optional>
#include <string>
#include <vector>

namespace bw {

inline constexpr std::size_t kMaxPreparationRigs = 1'000;

// 1 to 1,000 decimal rig IDs (1 to 20 digits, no leading zero), sorted by
// numeric value (9 before 10) with duplicates removed; none otherwise.
std::optional<std::vector<std::string>> normalize_rig_id_list(const std::vector<std::string>& rig_ids);

bool is_same_rig_id_list(const std::vector<std::string>& a, const std::vector<std::string>& b);

// SHA-256 over the domain text, a zero byte, then each rig ID as its
// 64-bit big-endian length and its bytes; 64 lowercase hex characters.
std::string digest_preparation_scope(const std::vector<std::string>& rig_ids);

}  // namespace bw
