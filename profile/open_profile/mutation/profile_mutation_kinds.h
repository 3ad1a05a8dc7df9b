/*
 * Forward-declares the structs and joins them in one variant, so a signature can name
 * ProfileMutation while its alternatives are still incomplete types. Code that builds, moves,
 * visits or destroys a value needs the full definitions first.
 */
#pragma once
// The change record of a profile write named without its kinds' fields, for
// declarations that pass one along; profile_mutation.h defines each kind.

#include <variant>

namespace bw {

// Each struct declared here is also an alternative of the variant below, in the same order. A new
// kind has to go in both lists; its place in the variant decides its index(), and the first
// alternative is the one a default-constructed variant would hold.
struct SetPresentation;
struct WriteAutomation;
struct StartPriceJournal;
struct AppendPricePhase;
struct RecordRentalExtension;
struct CompleteRentalExtension;
struct RecordPricingRequest;
struct RecordAutomationPermit;
struct CompletePricingRequest;
struct CompletePricingPair;
struct RecordEconomicsEvent;
struct RecordContextPending;
struct CommitContext;
struct RecordControllerIntent;
struct RecordControllerResult;
struct SetAutomaticUpdatesPreference;
struct RecordHighWater;
struct RecordReleaseHighWater;
struct RecordPolicyHighWater;
struct RotatePriceJournal;
struct RemoveArchiveSegments;
struct SetAsideArchiveSegment;
struct AcceptOlderDatabaseRecords;

using ProfileMutation =
    std::variant<SetPresentation, WriteAutomation, StartPriceJournal, AppendPricePhase, RecordRentalExtension,
                 CompleteRentalExtension, RecordPricingRequest, RecordAutomationPermit,
                 CompletePricingRequest, CompletePricingPair, RecordEconomicsEvent, RecordContextPending,
                 CommitContext, RecordControllerIntent, RecordControllerResult, SetAutomaticUpdatesPreference,
                 RecordHighWater, RecordReleaseHighWater, RecordPolicyHighWater, RotatePriceJournal,
                 RemoveArchiveSegments, SetAsideArchiveSegment, AcceptOlderDatabaseRecords>;

}  // namespace bw
