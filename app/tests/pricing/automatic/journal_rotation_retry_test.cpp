// A failing rotation's pace: one cadence after the first failure, doubling
// with each failure in a row up to an hour (never less than one cadence),
// and a success forgets the run and its sentence.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/pricing/journal_rotation_step.h"
#include "app/tests/pricing/journal_rotation_support.h"

namespace bw {
namespace {

TEST(JournalRotationRetry, TheWaitDoublesFromACadenceUpToAnHour) {
  struct Case {
    const char* name;
    std::uint64_t cadence;
    std::vector<std::uint64_t> waits;
  };
  const Case cases[] = {
      {"the default cadence", 300, {300, 600, 1200, 2400, 3600, 3600}},
      {"a quarter hour", 900, {900, 1800, 3600, 3600}},
      {"no cadence saved", 0, {kRotationRetryFirstWait, 2 * kRotationRetryFirstWait}},
      {"a cadence longer than the longest wait", 7200, {7200, 7200}},
  };
  for (const Case& c : cases) {
    JournalRotationRetry retry;
    std::uint64_t now = 1000;
    for (std::uint64_t expected : c.waits) {
      EXPECT_TRUE(retry.may_attempt(now)) << c.name;
      EXPECT_EQ(retry.record_failure(now, c.cadence, "why"), expected) << c.name;
      EXPECT_FALSE(retry.may_attempt(now + expected - 1)) << c.name;
      now += expected;
    }
    EXPECT_EQ(JournalRotationRetryTestPeer::failures_in_a_row(retry), c.waits.size()) << c.name;
  }
}

TEST(JournalRotationRetry, ASuccessForgetsTheRunAndItsSentence) {
  JournalRotationRetry retry;
  retry.record_failure(10, 300, "The finished price changes could not be archived: x.");
  ASSERT_TRUE(retry.failure_sentence());
  retry.record_success();
  EXPECT_FALSE(retry.failure_sentence());
  EXPECT_TRUE(retry.may_attempt(10));
  EXPECT_EQ(retry.record_failure(10, 300, "again"), 300U);
}

// A full disk is named only when the failed call said so; another write
// failure never guesses at one.
TEST(JournalRotationRetry, TheSentenceNamesTheCause) {
  struct Case {
    StorageError error;
    const char* cause;
  };
  const Case cases[] = {
      {StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Io}},
       "the archive file could not be written and flushed beside the profile. "},
      {StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::DiskFull}},
       "the disk that holds the profile is full. "},
      {StorageError{StorageErrorKind::Platform, {}, PlatformError::NoSpace}, "the disk that holds the profile is full. "},
  };
  for (const Case& c : cases) {
    const std::string full = rotation_failure_sentence(c.error);
    EXPECT_TRUE(full.starts_with(std::string("The finished price changes could not be archived: ") + c.cause)) << full;
    EXPECT_EQ(full.find("may be"), std::string::npos) << full;
    EXPECT_TRUE(full.ends_with("pricing goes on while it has room; archiving is tried again later.")) << full;
  }
}

}  // namespace
}  // namespace bw
