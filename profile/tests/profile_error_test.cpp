/*
 * Takes lifetime limits through limit_reached and checks that the resulting error keeps the limit
 * in its value, its debug and display texts, and the sentence shown for it.
 */
#include "profile/profile_error.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

// The number is pinned by value, so inserting a kind ahead of LimitReached in the enum fails here.
TEST(ProfileErrorLimit, ReachedLimitIsItsOwnKindNamingTheLimit) {
  // The next free number: the earlier kinds keep theirs.
  EXPECT_EQ(static_cast<int>(ProfileErrorKind::LimitReached), 21);
  struct Case {
    LifetimeLimit limit;
    const char* debug;
    const char* named_in_sentence;
  };
  // The sentences are matched by fragment, so their wording may change as long as the figure and
  // its unit stay. Changing a limit's size means changing its text here too.
  const Case cases[] = {
      {LifetimeLimit::PriceExecutions, "LimitReached(PriceExecutions)", "4,096 price executions"},
      {LifetimeLimit::JournalEntries, "LimitReached(JournalEntries)",
       "36,864 price journal entries"},
      {LifetimeLimit::PhaseCellBytes, "LimitReached(PhaseCellBytes)", "64 MiB"},
      {LifetimeLimit::PricingRows, "LimitReached(PricingRows)", "4,096 pricing exchanges"},
      {LifetimeLimit::EconomicsEvents, "LimitReached(EconomicsEvents)",
       "65,536 owner economics events"},
  };
  for (const auto& c : cases) {
    const ProfileError error = limit_reached(c.limit).code;
    EXPECT_EQ(error.kind, ProfileErrorKind::LimitReached);
    EXPECT_EQ(profile_error_debug_text(error), c.debug);
    EXPECT_EQ(profile_error_display_text(error), std::string("profile_") + c.debug);
    const std::string sentence(lifetime_limit_sentence(c.limit));
    EXPECT_NE(sentence.find(c.named_in_sentence), std::string::npos) << sentence;
    EXPECT_EQ(sentence.find("installation"), std::string::npos) << sentence;
    EXPECT_EQ(sentence.back(), '.');
  }
  // A limit is part of the error's value.
  EXPECT_NE(limit_reached(LifetimeLimit::PriceExecutions).code,
            limit_reached(LifetimeLimit::JournalEntries).code);
}

}  // namespace
}  // namespace bw
