// The automatic writes an owner running Auto watches, clicked on the real
// clock: Turn On with both demo rigs and the cohort's first write, the
// status line sampled on every turn of the window through its readback; then
// the window closed while the second write waits to be read back, and
// `make demo` again (the fakes afresh, the service on the state it kept),
// every sentence read until that write is settled from its readback.
#include "owners_road.h"

namespace bw::road_test {
namespace {

// The rig and the price of a /rig/batch body:
// {"rigs":[{"id":101,"price":{"type":"th","BTC":{"price":"..."}}}]}.
std::pair<std::string, std::string> written_change(const std::string& body) {
  const QRegularExpression form(QStringLiteral("\"id\":\"?(\\d+)\"?.*\"price\":\"([0-9.]+)\""));
  const QRegularExpressionMatch match = form.match(QString::fromStdString(body));
  if (!match.hasMatch()) return {};
  return {match.captured(1).toStdString(), match.captured(2).toStdString()};
}

// The shared fixture under a suite name of this walk's own.
class AutomaticWriteRoad : public OwnersRoad {
 protected:
  // Whether a sentence shown since `from` holds `part`.
  bool shown_since(std::size_t from, const std::string& part) const {
    for (std::size_t i = from; i < statuses_.size(); ++i) {
      if (statuses_[i].find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(AutomaticWriteRoad, TheStatusLineNamesEachAutomaticWriteThroughItsReadbackAndAfterARestart) {
  pictures_ = false;
  ASSERT_NO_FATAL_FAILURE(walk_to_automatic_pricing_on());
  const std::size_t turned_on = statuses_.size();

  // The first write goes out, is read back after the marketplace's send
  // pacing and settles.
  ASSERT_TRUE(pump_until([&] { return !fakes_->listing_writes().empty(); })) << status() << " | " << operations();
  const auto [first_rig, price] = written_change(fakes_->listing_writes().front().body);
  ASSERT_FALSE(price.empty()) << fakes_->listing_writes().front().body;
  EXPECT_EQ(price, kCappedPrice);
  const std::string sent =
      "Automatic pricing sent rig " + first_rig + "'s price change to " + price + " BTC to MiningRigRentals.";
  const std::string settled = "Automatic pricing wrote and settled rig " + first_rig + " at " + price + " BTC.";
  ASSERT_TRUE(pump_until([&] { return status().starts_with(settled); })) << status() << " | " << operations();
  // What the line said from the Turn On to the settled write: the write sent,
  // and the wait before its readback counted down in its own words.
  std::size_t first_sent = statuses_.size();
  for (std::size_t i = turned_on; i < statuses_.size() && first_sent == statuses_.size(); ++i) {
    if (statuses_[i].starts_with(sent)) first_sent = i;
  }
  ASSERT_LT(first_sent, statuses_.size()) << "the line never said the write was sent";
  EXPECT_TRUE(shown_since(first_sent, sent + " Waiting for the shared API budget or previous read to drain ("))
      << "the readback's wait was never named";
  for (std::size_t i = first_sent; i < statuses_.size(); ++i) {
    EXPECT_EQ(statuses_[i].find("no price was changed"), std::string::npos) << statuses_[i];
    EXPECT_EQ(statuses_[i].find("othing was sent"), std::string::npos) << statuses_[i];
  }

  // The cohort's second write; the owner closes the window while it waits
  // to be read back, and starts the demo again.
  ASSERT_TRUE(pump_until([&] { return fakes_->listing_writes().size() >= 2; })) << status() << " | " << operations();
  const std::string second_rig = written_change(fakes_->listing_writes().back().body).first;
  ASSERT_NE(second_rig, first_rig);
  close_demo();
  std::fprintf(stderr, "road: closed during the second write's readback at %lld s\n", road_seconds());
  const std::size_t restarted = statuses_.size();
  ASSERT_NO_FATAL_FAILURE(start_demo());
  // The opened profile names the write that did not finish, as it names an
  // owner's Apply: its rig and price, and that it was sent.
  const std::string unfinished = "The automatic write of rig " + second_rig + " at " + price + " BTC did not finish.";
  ASSERT_TRUE(pump_until([&] {
    return shown_since(restarted, unfinished) ||
           model_->pricing().review_unavailable_text().contains(QString::fromStdString(unfinished));
  })) << status();
  // Settled from its readback by the next run, without being sent again:
  // the fresh marketplace shows the listing from before the write.
  ASSERT_TRUE(pump_until(
      [&] {
        return status().find("MiningRigRentals accepted the change of rig " + second_rig) != std::string::npos ||
               status().starts_with("Automatic pricing wrote and settled rig " + second_rig);
      },
      2 * kLongestStepSeconds))
      << status() << " | " << operations();
  std::fprintf(stderr, "road: the interrupted write closed at %lld s\n", road_seconds());
  EXPECT_TRUE(fakes_->listing_writes().empty()) << "the change was sent again";
  // The clock was right, and the cycle wrote: neither is denied.
  for (std::size_t i = restarted; i < statuses_.size(); ++i) {
    EXPECT_EQ(statuses_[i].find("Check the computer's date and time"), std::string::npos) << statuses_[i];
    EXPECT_EQ(statuses_[i].find("nothing was sent and"), std::string::npos) << statuses_[i];
  }
}

}  // namespace
}  // namespace bw::road_test
