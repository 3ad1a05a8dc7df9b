#pragma once
// The key of the price replay memo: SHA-512 over everything the replay
// reads (the two tables' schema rows, every execution row, every journal row,
// the head's JSON and the installation key), so that a hit can only answer
// the very same input.

#include <span>
#include <string_view>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline constexpr std::string_view kPriceReplayTag =
    "velmorant.brackenway.terminal-provider-replay/v1";

ProfileResult<PriceReplayFingerprint> price_replay_fingerprint(
    SqliteConnection& connection, std::string_view head_json,
    const Ed25519PublicKey& installation_key);

}  // namespace bw
