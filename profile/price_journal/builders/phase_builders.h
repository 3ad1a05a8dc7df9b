#pragma once
// The builders of a listing execution's phases: each checks that its phase
// may follow what is already recorded and that the signed service records
// it carries belong to this very execution, then signs the phase. Every
// refusal is Binding and nothing is signed; a signing failure passes
// through unchanged. A phase already recorded is not detected here: the
// write-once cell refuses a second write.

#include <cstdint>
#include <string_view>

#include "core/listing/listing_execution.h"
#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/builders/phase_signing.h"
#include "profile/price_journal/head/price_execution_append.h"

namespace bw {

// The first phase of a listing execution, from its record (which must carry
// all four economics digests) and the credential key hash (64 lowercase hex).
ProfileResult<PriceExecutionAppend> build_prepared_listing_phase(
    const PreparedListingExecutionV2& record, std::string_view key_hash,
    std::uint64_t recorded_at, const PhaseSigner& signer);

// From state 0: the signed claim request (dispatch, which also needs the four
// digests) or not-sent request bound to the execution.
ProfileResult<PriceExecutionAppend> build_dispatch_claim_started(
    const OpenPriceExecution& execution, const Pending& pending, std::uint64_t recorded_at,
    const PhaseSigner& signer);
ProfileResult<PriceExecutionAppend> build_not_sent_claim_started(
    const OpenPriceExecution& execution, const Pending& pending, std::uint64_t recorded_at,
    const PhaseSigner& signer);

// From state 3 after a server claim that was not recovered.
ProfileResult<PriceExecutionAppend> build_listing_provider_claim(
    const OpenPriceExecution& execution, std::string_view reservation_id,
    std::uint64_t provider_nonce, std::uint64_t recorded_at, const PhaseSigner& signer);

// From state 3, 4, 5 or 12 (listing) or 3, 4, 5 (price authority).
ProfileResult<PriceExecutionAppend> build_readback_phase(const OpenPriceExecution& execution,
                                                         std::string_view reconciliation_id,
                                                         std::uint64_t recorded_at,
                                                         const PhaseSigner& signer);

// From state 6: the service's settlement of the settle request.
ProfileResult<PriceExecutionAppend> build_settlement_phase(const OpenPriceExecution& execution,
                                                           const Pending& pending,
                                                           const VerifiedPricingReply& reply,
                                                           std::uint64_t recorded_at,
                                                           const PhaseSigner& signer);

// The not-sent end: after a dispatch claim and its server claim (state 3),
// or after a not-sent claim start holding this very request (state 2).
ProfileResult<PriceExecutionAppend> build_not_sent_terminal(const OpenPriceExecution& execution,
                                                            const Pending& pending,
                                                            const VerifiedPricingReply& reply,
                                                            std::uint64_t recorded_at,
                                                            const PhaseSigner& signer);

// From state 6 after a write outcome AttemptNotApplied, whose evidence the
// request and the reply must repeat.
ProfileResult<PriceExecutionAppend> build_attempted_not_applied(
    const OpenPriceExecution& execution, const Pending& pending,
    const VerifiedPricingReply& reply, std::uint64_t recorded_at, const PhaseSigner& signer);

// From state 6 after a write outcome Unknown.
ProfileResult<PriceExecutionAppend> build_observed_after_unknown(
    const OpenPriceExecution& execution, const Pending& pending,
    const VerifiedPricingReply& reply, std::uint64_t recorded_at, const PhaseSigner& signer);

}  // namespace bw
