#pragma once
// What the Apply road needs of the marketplace side: where the MRR client
// sends (its agent settings and API base), the owner's credentials, the
// provider nonce store of the admitted storage that paces and reserves every
// keyed send, and the command's cancel flag.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/common/pacing_wait.h"
#include "client/http/http_agent.h"
#include "client/mrr/cancel_flag.h"
#include "core/listing/listing_snapshot.h"
#include "core/util/clock.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/open_profile/credentials/profile_secrets.h"

namespace bw {

// A moment of a listing write as it goes: about to be sent, or sent (or
// perhaps sent) and to be read back, with the pacing wait that begins now.
struct ListingWriteMoment {
  std::string rig_id;
  std::string price;               // the price the change writes
  std::string currency;            // "BTC"; empty when the change names none
  bool sent = false;               // the write went out, or may have; only its readback is left
  bool known_sent = false;         // MRR's answer to the write was recorded
  std::uint64_t wait_seconds = 0;  // the send pacing's wait that begins now; 0: none
};

struct MarketplaceAccess {
  HttpAgentConfig agent_config;
  std::string api_base;            // "https://host/api/v2"
  const Clock& reply_clock;        // dates a reply and its retry-after
  CredentialReader credentials;    // the profile's selected credentials
  NonceStoreServices nonce_services;
  // The admitted storage's provider nonce store; none while the application
  // layout is not mounted, and then nothing is sent.
  std::optional<std::string> nonce_store_path;
  const CancelFlag& cancel;
  // Waits out the pacing of a readback that follows its own write (the
  // nonce store holds every keyed send behind the write's attempt for a
  // while), cut short by `cancel`. None: the readback is not waited for and
  // the execution is left to the reconciliation.
  const PacingWait* pacing_wait = nullptr;
  // Told the rig of every listing write this installation sent or is
  // settling, so that a listing read before it is no longer priced from.
  std::function<void(const std::string& rig_id)> listing_written = nullptr;
  // Told the readback of every listing write that settled, so that what
  // shows the rig's price shows the settled one at once.
  std::function<void(const ListingSnapshot& readback)> listing_settled = nullptr;
  // Told each moment of a listing write, for a road no command's progress
  // line follows (the account tick's automatic write): the owner reads on
  // the status line what it waits for. None on the owner's own Apply.
  std::function<void(const ListingWriteMoment& moment)> write_moment = nullptr;
};

// Tells the access's listener a moment of a listing write.
inline void note_write_moment(const MarketplaceAccess& access, const ListingWriteMoment& moment) {
  if (access.write_moment) access.write_moment(moment);
}

// The moment of `execution`'s write that is to be read back, with the wait
// that begins now.
ListingWriteMoment readback_moment(const OpenPriceExecution& execution, std::uint64_t wait_seconds);

// Tells the access's listener the readback a write settled with.
inline void note_listing_settled(const MarketplaceAccess& access, const ListingSnapshot& readback) {
  if (access.listing_settled) access.listing_settled(readback);
}

// Tells the access's listener that `rig_id`'s listing may have changed.
inline void note_listing_written(const MarketplaceAccess& access, const std::string& rig_id) {
  if (access.listing_written) access.listing_written(rig_id);
}

// The longest pacing wait a readback waits out inside one command.
inline constexpr std::uint64_t kLongestReadbackWait = 60;
// The progress line while the readback waits for the send pacing: the
// listing write already went out (or may have), only its check waits.
inline constexpr const char* kReadbackAfterSendWaitText =
    "The price change was sent to the marketplace; waiting for the marketplace's send pacing before reading the "
    "listing back";
inline constexpr const char* kReadbackAfterUnknownWaitText =
    "The price change may have reached the marketplace; waiting for the marketplace's send pacing before reading "
    "the listing back to check";

// The nonce store's path when the storage is admitted.
inline std::optional<std::string> admitted_nonce_store(const MarketplaceAccess& access) {
  if (!access.nonce_store_path || access.nonce_store_path->empty()) return std::nullopt;
  return access.nonce_store_path;
}

}  // namespace bw
