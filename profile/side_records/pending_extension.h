#pragma once
// The pending record of one rental-extension review as a loaded profile
// carries it, apart from its stored form, signing and reading (in
// rental_extension_pending.h), so that holders of a loaded profile do not
// rebuild when those change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/checkin/review_token.h"

namespace bw {

enum class ExtensionStage : std::uint8_t { Prepared = 0, Armed = 1, Claimed = 2 };

std::string_view extension_stage_name(ExtensionStage stage) noexcept;
// Exactly one of the three names, letter case included.
std::optional<ExtensionStage> extension_stage_from_name(std::string_view name) noexcept;

struct PendingExtension {
  std::string domain;
  ReviewToken token;
  ExtensionStage stage = ExtensionStage::Prepared;
  std::optional<std::uint64_t> armed_at;
  std::optional<std::uint64_t> claimed_at;
  std::optional<std::uint64_t> provider_nonce;
  std::string signature;
};

}  // namespace bw
