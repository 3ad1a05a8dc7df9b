/*
 * Checks what the status setters write into a shared cell and which refusal or message the outcome
 * functions return. The setter tests start from a status whose members are filled, apply one or
 * more setters and read the result through a copy of the cell. Some apply several setters to one
 * cell, so a later check there builds on what earlier calls left behind. The outcome tests need no
 * cell and compare returned values.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "app/presentation/outcome_texts.h"
#include "app/presentation/status_setters.h"
#include "app/tests/presentation/outcome_texts_support.h"
#include "app/tests/presentation/status_setters_support.h"
#include "app/tests/interfaces/shared_status_cell_support.h"

namespace bw {
namespace {

// Fills the members with values other than their defaults, so that a setter which clears one, or
// wrongly leaves it alone, shows up in a comparison.
SharedStatus sample_status() {
  SharedStatus s;
  s.status_text = "before";
  s.observation_fresh = true;
  s.observation_rows.emplace_back();
  s.observation_rows.back().rig_id = "4";
  s.awaiting_confirmation = true;
  s.verification_first = s.verification_second = s.verification_third = 9;
  s.pending_confirmation_rigs = {{"4", 1}};
  s.retained_request_text = "req";
  s.retained_request_time = 5;
  s.rig_evidence_text = "evidence";
  s.rig_evidence = {{"4", "n", "a"}};
  return s;
}

// Calling three setters on a poisoned cell must neither throw nor lift the poison. copy() gives
// nothing in that state, so the empty copy is what the test can observe.
TEST(StatusSetters, PoisonedLockLeavesEveryMemberUnchanged) {
  SharedStatusCell cell(sample_status());
  poison_shared_status(cell);
  set_shared_status_text(cell, "after");
  describe_rig_evidence_invalid(cell);
  describe_snapshot_scan_progress(cell);
  EXPECT_FALSE(cell.copy());
  EXPECT_TRUE(cell.poisoned());
}

TEST(StatusSetters, AHolderThatUnwindsPoisonsTheLock) {
  SharedStatusCell cell(sample_status());
  try {
    // The callback throws after its first write, when the status may be half changed. The poison
    // has to outlast the catch, since it is what tells later users of the cell.
    cell.update([](SharedStatus& s) {
      s.status_text = "half";
      throw std::runtime_error("midway");
    });
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(cell.poisoned());
}

TEST(StatusSetters, ScanProgressClearsFreshnessButKeepsTheRows) {
  SharedStatusCell cell(sample_status());
  describe_snapshot_scan_progress(cell);
  const auto s = *cell.copy();
  EXPECT_FALSE(s.observation_fresh);
  EXPECT_EQ(s.observation_rows.size(), 1u);
  EXPECT_EQ(s.observation_message,
            "Gathering verified listing prices and rental status. You can cancel safely; no price will be changed.");
  // Publishing an empty list replaces the rows that the scan had left in place, and the 100 passed
  // here comes back as valid_until.
  publish_listing_snapshot(cell, {}, std::nullopt, 100, std::nullopt);
  EXPECT_TRUE(cell.copy()->observation_rows.empty());
  EXPECT_EQ(cell.copy()->valid_until, 100u);
}

// Runs on one cell in a fixed order: the historical outcomes clear the verification members, the
// maybe-delivered calls then store a request, and the last setter has to remove that same request.
TEST(StatusSetters, ConfirmationOutcomes) {
  SharedStatusCell cell(sample_status());
  describe_historical_confirmation(cell, 0);
  const std::string index0 = cell.copy()->status_text;
  describe_historical_confirmation(cell, 3);
  EXPECT_EQ(cell.copy()->status_text, index0);
  EXPECT_FALSE(cell.copy()->verification_first || cell.copy()->verification_third);
  EXPECT_TRUE(cell.copy()->pending_confirmation_rigs.empty());

  const std::string delivered =
      "The confirmation may have reached the server. The byte-identical signed request is retained for explicit "
      "recovery; automatic preparation stopped without changing pricing.";
  // Kind 7 would select the connection text if the request were undelivered, so it proves that
  // delivery takes precedence; 0 and 12 have no text of their own.
  for (int k : {0, 7, 12}) {
    const auto kind = static_cast<std::uint8_t>(k);
    describe_confirmation_maybe_delivered(cell, "signed", 77, true, kind);
    // Widened to int because a uint8_t would be streamed as a character, not as a number.
    EXPECT_EQ(cell.copy()->status_text, delivered) << int{kind};
  }
  describe_confirmation_maybe_delivered(cell, "signed", 77, false, 9);
  const auto s = *cell.copy();
  EXPECT_EQ(s.status_text,
            "The account connection is already checking. The exact confirmation is retained; wait, then confirm "
            "again.");
  EXPECT_TRUE(s.awaiting_confirmation);
  EXPECT_EQ(s.retained_request_text, "signed");

  describe_rig_evidence_invalid(cell);
  const auto cleared = *cell.copy();
  EXPECT_FALSE(cleared.awaiting_confirmation || cleared.retained_request_text || cleared.retained_request_time);
  EXPECT_TRUE(cleared.rig_evidence.empty() && cleared.rig_evidence_text.empty());
  EXPECT_EQ(cleared.status_text, "The displayed rig evidence is no longer valid. Start a new verification.");
}

// The first call appends the warning after one space; the second must find it there and add
// nothing.
TEST(StatusSetters, TheBroadKeyWarningIsAddedOnce) {
  SharedStatusCell cell(sample_status());
  warn_broad_key_permissions(cell);
  warn_broad_key_permissions(cell);
  EXPECT_EQ(cell.copy()->status_text, "before " + std::string(kBroadKeyWarningText));
}

TEST(OutcomeTexts, StorageNeedsRecoveryByErrorKind) {
  struct Case {
    std::error_code error;
    std::uint8_t kind;
  };
  // The codes mix system_category and generic_category, so the classification must go by the
  // meaning of an error and not by its category. Missing permission and a read-only file system
  // mean not writable; a missing file or a full disk means recovery.
  const Case cases[] = {
      {std::error_code(EACCES, std::system_category()), kRefusalNotWritable},
      {std::make_error_code(std::errc::permission_denied), kRefusalNotWritable},
      {std::error_code(EROFS, std::generic_category()), kRefusalNotWritable},
      {std::error_code(ENOENT, std::system_category()), kRefusalNeedsRecovery},
      {std::make_error_code(std::errc::no_space_on_device), kRefusalNeedsRecovery},
  };
  for (const Case& c : cases) {
    const auto refusal = describe_storage_needs_recovery(c.error);
    EXPECT_EQ(refusal.kind, c.kind) << c.error.message();
    EXPECT_EQ(refusal.message, c.kind == kRefusalNotWritable ? kStorageNotWritableText : kStorageNeedsRecoveryText);
  }
  EXPECT_FALSE(describe_import_needs_recovery(false));
  EXPECT_EQ(describe_import_needs_recovery(true)->message, "Interrupted profile import needs recovery.");
}

TEST(OutcomeTexts, LockEndersReleaseTheGuardAndHashrateEntriesAreRedacted) {
  std::mutex m;
  EXPECT_EQ(describe_credential_validation_failed(std::unique_lock(m)),
            "Credential validation failed; nothing was saved.");
  EXPECT_TRUE(m.try_lock());
  // try_lock took the mutex for the test itself, and destroying a mutex that is still locked is
  // undefined.
  m.unlock();
  EXPECT_EQ(format_hashrate_entry("last_5min", "12.5", "TH"), " \u00B7 last_5min: 12.5 TH /s");
  EXPECT_EQ(format_hashrate_entry("last_5min", "10.0.0.1", "TH"),
            " \u00B7 last_5min: [redacted provider content] TH /s");
  EXPECT_EQ(describe_snapshot_request_missing().kind, 2);
}

}  // namespace
}  // namespace bw
