#pragma once
// The marketplace's send pacing as a fresh automatic cycle sees it: how
// long before the sends of its write could go. A cycle asks for its signed
// recommendation only once they could, so that a recommendation that lives
// less than the pacing does not expire before permit admission.

#include <cstdint>
#include <string>

#include "profile/nonce_store/send_reservation.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

// The write of a cycle: the fresh account probe (an identity read, held
// behind an active send other than a claimed collection) and then the
// listing write, in one key budget.
inline constexpr std::uint32_t kCycleWriteWeight = kIdentityReadWeight + kListingWriteWeight;

// Whole seconds before the cycle's write could start, 0 to go now, read
// from the keyed provider nonce store the handle holds without reserving or
// writing anything: 0 without a keyed store, or when only a reservation can
// settle what the store holds (the write then decides).
StorageResult<std::uint64_t> read_cycle_write_wait(ProfileHandle& handle);

// The status line while a due cycle waits for the pacing: "Automatic
// pricing: Waiting for the shared API budget or previous read to drain
// (36s) before its next listing write."
std::string cycle_pacing_wait_sentence(std::uint64_t seconds);

}  // namespace bw
