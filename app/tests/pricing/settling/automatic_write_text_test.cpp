// What the owner reads when an automatic write that went out, or may have,
// cannot be settled on this step: the wait before its readback, a readback
// that can close it only later, one that did not complete; everything else
// is left to the caller, a full disk and a clock among them.

#include "app/pricing/settling/automatic_write_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/time/local_time_texts.h"
#include "testing/fake_clock.h"
#include "app/tests/pricing/listing_execution_support.h"

namespace bw {
namespace {

OpenPriceExecution automatic_write(ExecutionState state) {
  return listing_execution_of("102", "0.0000003876", state);
}

ListingSendFailure waiting(std::string sentence) {
  ListingSendFailure failure = ListingSendFailure::local_state(90);
  failure.waiting_sentence = std::move(sentence);
  return failure;
}

TEST(UnsettledAutomaticWrite, OnlyAWriteThatWentOutIsNamedWithWhatItWaitsFor) {
  constexpr std::uint64_t kAtAWholeMinute = 1'800'000'000;  // a whole minute
  testing::FakeClock clock(kAtAWholeMinute);
  StorageError pacing{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::ProviderWait, 36}};
  StorageError full{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::DiskFull}};
  MarketplaceError unread;
  unread.retry_after_seconds = 20;
  const std::string sent = "Automatic pricing sent rig 102's price change to 0.0000003876 BTC to MiningRigRentals.";
  const std::string named = "The price change of rig 102 to 0.0000003876 BTC that automatic pricing sent";
  struct Case {
    const char* name;
    ExecutionState state;
    ListingSendFailure failure;
    std::optional<std::string> sentence;  // none: the caller words it
    std::optional<std::uint64_t> retry_after;
  };
  const Case cases[] = {
      {"the send pacing before the readback", ExecutionState::WriteOutcomeRecorded, ListingSendFailure::of(pacing),
       named + " may have reached MiningRigRentals. Waiting for the shared API budget or previous read to drain (36s) "
               "before reading its listing back; nothing is sent twice.",
       36},
      {"a readback that closes it only later", ExecutionState::ReadbackRecorded, ListingSendFailure::local_state(100),
       named + " is not settled yet: its listing is read back again at " + format_local_datetime(kAtAWholeMinute + 120) +
           ", and the change is closed from what it shows then; nothing is sent twice.",
       100},
      {"a readback that did not complete", ExecutionState::ProviderClaimRecorded, ListingSendFailure::of(unread),
       named + " is not settled yet: its readback or its settling with the pricing service did not complete, and it "
               "is tried again later; nothing is sent twice.",
       20},
      // The caller's own words: the full disk, a state or a clock at fault,
      // a listing that says what it waits for, a write never sent.
      {"a full disk", ExecutionState::WriteOutcomeRecorded, ListingSendFailure::of(full), std::nullopt, std::nullopt},
      {"a state without a wait", ExecutionState::ReadbackRecorded, ListingSendFailure::local_state(), std::nullopt,
       std::nullopt},
      {"an unreadable clock", ExecutionState::ReadbackRecorded, ListingSendFailure::clock_unreadable(), std::nullopt,
       std::nullopt},
      {"the listing's own words", ExecutionState::ReadbackRecorded, waiting("Rig 102's listing shows ..."),
       std::nullopt, std::nullopt},
      {"nothing sent yet", ExecutionState::ServerClaimRecorded, ListingSendFailure::of(pacing), std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto said = unsettled_write_failure(c.failure, automatic_write(c.state), clock);
    ASSERT_EQ(said.has_value(), c.sentence.has_value());
    if (!said) continue;
    EXPECT_FALSE(said->error.has_value());
    EXPECT_EQ(said->message, *c.sentence);
    EXPECT_EQ(said->retry_after_seconds, c.retry_after);
    EXPECT_EQ(said->message.find(sent), std::string::npos) << "only a recorded answer says the write went out";
  }
}

}  // namespace
}  // namespace bw
