#pragma once
// What the status line says of an automatic listing write while it goes and
// once it has settled, as an owner's Apply says it on its progress line and
// in its outcome: which rig, which price, whether it went out, and what the
// write waits for. The tick runs the write with no command in flight, so
// these sentences are the only place the owner reads it.

#include <optional>
#include <string>
#include <string_view>

#include "app/pricing/pricing_step_result.h"
#include "app/pricing/settling/listing_send_failure.h"
#include "app/pricing/settling/marketplace_access.h"

namespace bw {

// The sentence of a moment of the write: about to be sent, with the send
// pacing's wait; or sent and read back, with the wait before the readback.
// A wait is named in the shared budget's words, which the window counts
// down.
std::string automatic_write_moment_sentence(const ListingWriteMoment& moment);

// "Automatic pricing wrote and settled rig 102 at 0.0000003876 BTC."
std::string automatic_write_settled_sentence(std::string_view rig_id, std::string_view price,
                                             std::string_view currency);

// A failure met while an automatic write that went out (or may have) was
// being read back and settled, in the owner's words: the send pacing's wait
// before the readback, a readback that can close it only later (read again
// at a time shown in whole minutes, rounded up), or one that did not
// complete, each with the wait before the next try. Never a
// state or a clock at fault, and never "nothing was sent". None for a
// store failure other than the pacing's (passed on as it is, a full disk
// among them), for a listing that says itself what it waits for, and for a
// write that cannot have gone out.
std::optional<PricingStepFailure> unsettled_write_failure(const ListingSendFailure& failure,
                                                          const OpenPriceExecution& execution, const Clock& clock);

}  // namespace bw
