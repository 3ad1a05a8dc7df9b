// The controller step's wait line after a restart: a latest time while the
// closed program's lease may still run, and what is awaited once it has run
// out; never a time already past given as a latest.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/account/preparation/preparation_texts.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

TEST(AcquireWaitText, NamesALatestTimeOnlyWhileItIsAhead) {
  const std::uint64_t renewed = 1'800'000'010;  // the lease ends 10 s into a minute
  const std::uint64_t end = renewed + kServiceLeaseLongestSeconds;
  const std::string shown = format_local_datetime(end - end % 60 + 60);
  struct Case {
    const char* name;
    std::optional<std::uint64_t> lease_start;
    std::optional<std::uint64_t> now;
    bool latest;    // "so by … at the latest"
    bool ran_out;   // "has run out at the service (by …)"
  };
  const Case cases[] = {
      {"lease still running", renewed, end - 1, true, false},
      {"no clock reading", renewed, std::nullopt, true, false},
      {"lease end reached", renewed, end, false, true},
      {"an hour after the shown time", renewed, end + 3600, false, true},
      {"no lease recorded", std::nullopt, end + 3600, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = acquire_wait_text("102", "The service holds the rig.", {c.lease_start, {}}, c.now);
    EXPECT_TRUE(text.starts_with("Rig 102: this computer does not hold its controller yet. The service holds the "
                                 "rig."))
        << text;
    EXPECT_EQ(text.find("so by " + shown + " at the latest") != std::string::npos, c.latest) << text;
    EXPECT_EQ(text.find("has run out at the service (by " + shown + ")") != std::string::npos, c.ran_out) << text;
    if (c.ran_out) {
      EXPECT_NE(text.find("what is awaited now is the service handing the rig over"), std::string::npos) << text;
    }
    EXPECT_TRUE(text.ends_with("No price request was sent.")) << text;
  }
}

// A customer.sqlite3 put back from an older copy: its newest lease record
// ends before a price change the nonce store records as sent later, under a
// lease the copy never saw renewed. The line names that send and says the
// lease's end is not known, before and after the copy's own lease end; a
// lease recorded after the send is the newest again.
TEST(AcquireWaitText, AnOlderCopysLeaseRecordGivesNoTimeBeforeALaterSend) {
  const std::uint64_t copied_lease = 1'800'000'010;
  const std::uint64_t later_send = copied_lease + 1'620;  // 27 minutes on
  const std::string copied_end = format_local_datetime(copied_lease + kServiceLeaseLongestSeconds + 50);
  const std::string unknown = "This customer.sqlite3 is older than the price change sent to MiningRigRentals on " +
                              format_local_datetime(later_send) +
                              ", so when that lease was last renewed, and when it runs out, is not known here; "
                              "taking control is tried again when the retry countdown ends.";
  struct Case {
    const char* name;
    PriorLeaseRecord lease;
    std::uint64_t now;
    bool not_known;
  };
  const Case cases[] = {
      {"within the copy's lease", {copied_lease, later_send}, copied_lease + 60, true},
      {"after the copy's lease end", {copied_lease, later_send}, later_send + 60, true},
      {"no lease in the copy", {std::nullopt, later_send}, later_send + 60, true},
      {"a lease taken since", {later_send + 600, later_send}, later_send + 660, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = acquire_wait_text("101", "", c.lease, c.now);
    EXPECT_EQ(text.find(unknown) != std::string::npos, c.not_known) << text;
    EXPECT_EQ(text.find(copied_end) == std::string::npos, true) << text;
    EXPECT_EQ(text.find("at the latest") != std::string::npos, !c.not_known) << text;
    EXPECT_EQ(text.find("has run out") != std::string::npos, false) << text;
    EXPECT_TRUE(text.ends_with("No price request was sent.")) << text;
  }
}

}  // namespace
}  // namespace bw
