// The owner's rental list read page by page against the fake MRR, in the
// shapes MRR pages it and a faulty peer might: the owner refresh and the
// listing readback read the same pages by the same rules.

#include "client/mrr/rental_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/mrr/listing_readback.h"
#include "client/mrr/owner_data.h"
#include "client/tests/http/marketplace_error_support.h"
#include "client/tests/mrr/mrr_test_support.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;
using testing::FakeMrr;
using testing::FakeMrrModes;

constexpr const char* kRentalsPath = "/api/v2/rental?";

class RentalPages : public mrr_test::MrrFixture {
 protected:
  // Rigs 1..n, each rented; rental 500+i on rig i, with `padding` bytes
  // of text in a member of its own.
  void rent_rigs(int n, std::size_t padding = 0) {
    for (int i = 1; i <= n; ++i) {
      fake_->put_rig(FakeMrr::sample_rig(std::to_string(i), "rigowner"));
      Json rental = FakeMrr::sample_rental(std::to_string(500 + i), *fake_->rig(std::to_string(i)));
      if (padding > 0) rental["description"] = std::string(padding, 'x');
      fake_->put_rental(std::move(rental));
    }
  }
  // Each further nonce counts up from 100, as a fresh reservation would.
  FurtherNonce counting_further() {
    return [this]() -> MrrResult<std::int64_t> {
      ++further_taken_;
      return 99 + further_taken_;
    };
  }
  std::vector<testing::RecordedRequest> rental_pages() const {
    std::vector<testing::RecordedRequest> pages;
    for (const testing::RecordedRequest& r : fake_->requests()) {
      if (r.target.rfind(kRentalsPath, 0) == 0) pages.push_back(r);
    }
    return pages;
  }
  MrrResult<OwnerData> fetch(const FurtherNonce& further) {
    return fetch_owner_data(*link_, credential_,
                            ValidatedCandidate{"4242", compute_credential_candidate_digest(credential_)},
                            {1, 2, 3, 4, 5}, cancel_, further);
  }

  std::int64_t further_taken_ = 0;
};

TEST_F(RentalPages, EachShapeOfPagesIsReadOrRefusedWithItsSentence) {
  struct Case {
    const char* name;
    int rentals;
    FakeMrrModes modes;
    std::size_t pages_sent;
    K kind;  // Undetermined: read in full
    std::string_view sentence;
    std::size_t padding = 0;  // text bytes added to each rental
  };
  const auto modes = [](std::size_t size, auto change) {
    FakeMrrModes m;
    m.rental_page_size = size;
    change(m);
    return m;
  };
  const auto none = [](FakeMrrModes&) {};
  const std::vector<Case> cases = {
      {"one page", 3, modes(0, none), 1, K::Undetermined, {}},
      {"two pages", 3, modes(2, none), 2, K::Undetermined, {}},
      {"three pages, the last one short by right", 5, modes(2, none), 3, K::Undetermined, {}},
      {"no rentals", 0, modes(2, none), 1, K::Undetermined, {}},
      {"last page short", 3, modes(2, [](FakeMrrModes& m) { m.rental_second_page_short = true; }), 2, K::Mismatch,
       kRentalPageShortText},
      {"total changed", 3, modes(2, [](FakeMrrModes& m) { m.rental_total_grows = true; }), 2, K::Mismatch,
       kRentalTotalChangedText},
      {"a rental on two pages", 4, modes(2, [](FakeMrrModes& m) { m.rental_pages_overlap = true; }), 2,
       K::Mismatch, kRentalRepeatedText},
      {"a total beyond the page cap", 3, modes(2, [](FakeMrrModes& m) { m.rental_total_claim = 100000; }), 1,
       K::Mismatch, kRentalPagesTooManyText},
      {"a total above the rentals sent", 3, modes(2, [](FakeMrrModes& m) { m.rental_total_claim = 5; }), 2,
       K::Mismatch, kRentalPageShortText},
      // Pages of about 4 MB each, well inside the reply cap: sixteen stay
      // inside the joined bound, the seventeenth would pass it.
      {"more rental text than the joined bound", 140, modes(8, none), 17, K::Mismatch, kRentalPagesTooLargeText,
       500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    further_taken_ = 0;
    rent_rigs(c.rentals, c.padding);
    fake_->set_modes(c.modes);
    const auto data = fetch(counting_further());
    if (c.kind == K::Undetermined) {
      ASSERT_TRUE(data.ok()) << marketplace_error_text(data.error()) << " " << data.error().message;
      ASSERT_EQ(data->rigs.size(), static_cast<std::size_t>(c.rentals));
      for (const OwnedRig& rig : data->rigs) {
        ASSERT_TRUE(rig.rental.has_value()) << rig.id;
        EXPECT_EQ(rig.rental->id, std::to_string(500 + std::stoi(rig.id)));
      }
    } else {
      ASSERT_FALSE(data.ok());
      EXPECT_EQ(data.error().kind, c.kind);
      EXPECT_EQ(data.error().message, c.sentence);
    }
    // The first page takes the read's last reserved nonce, each later one
    // a further reservation taken only when that page is due.
    const auto pages = rental_pages();
    ASSERT_EQ(pages.size(), c.pages_sent);
    EXPECT_EQ(static_cast<std::size_t>(further_taken_), c.pages_sent - 1);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::size_t size = c.modes.rental_page_size == 0 ? 1000 : c.modes.rental_page_size;
      EXPECT_EQ(pages[i].target,
                "/api/v2/rental?type=owner&history=false&start=" + std::to_string(i * size) + "&limit=1000");
      EXPECT_EQ(*pages[i].header("x-api-nonce"), i == 0 ? "5" : std::to_string(99 + i));
    }
  }
}

// Without a way to reserve a further read, a second page is never sent.
TEST_F(RentalPages, ASecondPageWithoutAFurtherReservationIsNotSent) {
  rent_rigs(3);
  FakeMrrModes m;
  m.rental_page_size = 2;
  fake_->set_modes(m);
  const auto data = fetch({});
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().kind, K::InvalidRequest);
  EXPECT_EQ(rental_pages().size(), 1U);

  // A reservation that fails ends the read with its own error.
  SetUp();
  rent_rigs(3);
  fake_->set_modes(m);
  const auto refused = fetch([]() -> MrrResult<std::int64_t> { return mrr_fail(K::Cancelled); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, K::Cancelled);
  EXPECT_EQ(rental_pages().size(), 1U);
}

// The bound counts the compact text of the rentals each page adds: pages
// that reach it exactly are joined, one byte less refuses the page that
// passes it, before any of its rentals is taken.
TEST(RentalPageJoinTest, TheJoinedTextIsBoundedByTheRentalsCompactBytes) {
  const Json first = Json::parse(R"({"total":2,"returned":1,"start":0,"rentals":[{"id":"1","note":"é"}]})");
  const Json second = Json::parse(R"({"total":2,"returned":1,"start":1,"rentals":[{"id":"2","note":"ab"}]})");
  const std::size_t bytes = first["rentals"].dump().size() + second["rentals"].dump().size();

  RentalPageJoin exact(bytes);
  ASSERT_TRUE(exact.add(first).ok());
  ASSERT_TRUE(exact.add(second).ok());
  ASSERT_TRUE(exact.complete());
  EXPECT_EQ(exact.finish().data["rentals"].size(), 2U);

  RentalPageJoin short_by_one(bytes - 1);
  ASSERT_TRUE(short_by_one.add(first).ok());
  const MrrStatus refused = short_by_one.add(second);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, K::Mismatch);
  EXPECT_EQ(refused.error().message, kRentalPagesTooLargeText);
  EXPECT_FALSE(short_by_one.complete());
  EXPECT_EQ(short_by_one.next_start(), 1U);
  EXPECT_EQ(short_by_one.finish().data["rentals"].size(), 1U);
}

TEST(MrrNonceRunTest, ReservedNoncesFirstThenFurtherOnesThatMustRise) {
  std::int64_t further = 7;
  MrrNonceRun run({3, 5}, [&]() -> MrrResult<std::int64_t> { return further++; });
  EXPECT_EQ(*run.next(), 3);
  EXPECT_EQ(*run.next(), 5);
  EXPECT_EQ(*run.next(), 7);
  EXPECT_EQ(*run.next(), 8);
  further = 2;  // a further nonce below one already sent
  EXPECT_EQ(run.next().error().kind, K::InvalidRequest);
  MrrNonceRun falling({5, 4}, {});
  EXPECT_EQ(*falling.next(), 5);
  EXPECT_EQ(falling.next().error().kind, K::InvalidRequest);
}

// The readback meets the rig's rental on the second page: that page takes
// the readback's fourth reserved nonce, and the rental's detail a further
// reservation above it.
TEST_F(RentalPages, TheReadbackFindsTheRigsRentalOnASecondPage) {
  Json rig = FakeMrr::sample_rig("42", "rigowner");
  rig["price"]["BTC"]["price"] = "0.00015";
  rig["price"]["BTC"]["autoprice"] = false;
  fake_->put_rig(FakeMrr::sample_rig("7", "rigowner"));
  fake_->put_rental(FakeMrr::sample_rental("555", *fake_->rig("7")));
  fake_->put_rig(rig);
  fake_->put_rental(FakeMrr::sample_rental("556", *fake_->rig("42")));
  FakeMrrModes m;
  m.rental_page_size = 1;
  fake_->set_modes(m);

  const auto snapshot =
      send_mrr_request(*link_, credential_, {1, 2, 3, 4}, mrr_test::price_execution(), cancel_, counting_further());
  ASSERT_TRUE(snapshot.ok()) << marketplace_error_text(snapshot.error()) << " " << snapshot.error().message;
  ASSERT_TRUE(snapshot->paid_rental.has_value());
  EXPECT_EQ(snapshot->paid_rental->rental_id, 556U);
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 5U);
  EXPECT_EQ(requests[2].target, "/api/v2/rental?type=owner&history=false&start=0&limit=1000");
  EXPECT_EQ(*requests[2].header("x-api-nonce"), "3");
  EXPECT_EQ(requests[3].target, "/api/v2/rental?type=owner&history=false&start=1&limit=1000");
  EXPECT_EQ(*requests[3].header("x-api-nonce"), "4");
  EXPECT_EQ(requests[4].target, "/api/v2/rental/556?type=owner");
  EXPECT_EQ(*requests[4].header("x-api-nonce"), "100");
  EXPECT_EQ(further_taken_, 1);
}

}  // namespace
}  // namespace bw
