/*
 * Tests the validity rules of listing operations through four local builders that give a patch or
 * an operation of one chosen kind. The price cases go both through the whole-operation check and
 * the price-only builder, which must agree, and the patch cases through the patch rule alone and
 * inside an operation. Results are compared by their error code, where Amount stands for a
 * malformed price and Invalid for the other refusals.
 */
#include "core/tests/economics/listing_operation_checks_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bw {
namespace {

ListingSettingsPatch patch(std::optional<std::uint32_t> min_hours,
                           std::optional<std::uint32_t> max_hours, std::optional<bool> extensions) {
  return ListingSettingsPatch{min_hours, max_hours, extensions};
}

ListingOperation price_only(std::string unit, std::string currency, std::string price) {
  ListingOperation op;
  op.kind = ListingOperationKind::PriceOnly;
  op.unit = std::move(unit);
  op.currency = std::move(currency);
  op.price = std::move(price);
  return op;
}

ListingOperation settings_only(ListingSettingsPatch changes) {
  ListingOperation op;
  op.kind = ListingOperationKind::ListingSettings;
  op.changes = changes;
  return op;
}

// Starts from a price-only operation with a valid unit and currency, then overwrites the kind, so
// that a refusal can come only from the price or the patch.
ListingOperation combined(std::string price, ListingSettingsPatch changes) {
  ListingOperation op = price_only("th", "BTC", std::move(price));
  op.kind = ListingOperationKind::Combined;
  op.changes = changes;
  return op;
}

// Turns success into nullopt, so one comparison covers both whether two checks agree and which
// code they report.
std::optional<CoreError> failure_of(const CoreStatus& status) {
  if (status.ok()) return std::nullopt;
  return status.error();
}

TEST(EconomicsListingChecks, SettingsPatchRule) {
  struct Case {
    ListingSettingsPatch changes;
    bool valid;
  };
  // An extensions value of false counts as a set member, since presence and not truth is what
  // matters. The floor of 3 holds for each hour bound on its own: a lone maximum of 4 passes and a
  // lone minimum of 2 fails, and setting extensions does not excuse a maximum of 2. With 10 and 5
  // both clear the floor, and their order alone refuses them.
  const Case cases[] = {
      {patch(std::nullopt, std::nullopt, false), true},
      {patch(std::nullopt, std::nullopt, true), true},
      {patch(std::nullopt, std::nullopt, std::nullopt), false},
      {patch(3, 3, std::nullopt), true},
      {patch(2, std::nullopt, std::nullopt), false},
      {patch(0, std::nullopt, std::nullopt), false},
      {patch(10, 5, std::nullopt), false},
      {patch(std::nullopt, 4, std::nullopt), true},
      {patch(std::nullopt, 2, true), false},
      {patch(5, 10, true), true},
      {patch(4'000'000'000u, 4'000'000'000u, std::nullopt), true},
  };
  for (const auto& c : cases) {
    const auto status = is_valid_listing_settings_patch(c.changes);
    EXPECT_EQ(status.ok(), c.valid);
    if (!status.ok()) {
      EXPECT_EQ(status.error(), core_error::Invalid);
    }
    // The whole-operation check applies the same rule.
    EXPECT_EQ(failure_of(is_valid_listing_operation(settings_only(c.changes))), failure_of(status));
  }
}

TEST(EconomicsListingChecks, PriceRules) {
  struct Case {
    const char* price;
    std::optional<CoreError> failure;
  };
  // A zero such as 0.000 is well formed and fails as Invalid, while 00.5 or 1. fails as Amount
  // because its form is refused.
  const Case cases[] = {
      {"0", core_error::Invalid},
      {"0.0", core_error::Invalid},
      {"0.000", core_error::Invalid},
      {"0.001", std::nullopt},
      {"0.00015", std::nullopt},
      {"1.50", std::nullopt},  // trailing zeros are kept, not refused
      {"00.5", core_error::Amount},
      {"0.0000000000000000001", core_error::Amount},  // 19 fraction digits
      {"", core_error::Amount},
      {"1.", core_error::Amount},
      {"-1", core_error::Amount},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(is_valid_listing_operation(price_only("th", "BTC", c.price))), c.failure)
        << c.price;
    auto made = make_price_only_operation("th", "BTC", c.price);
    EXPECT_EQ(made.ok(), !c.failure.has_value()) << c.price;
    if (!made.ok()) {
      EXPECT_EQ(made.error(), *c.failure) << c.price;
    }
  }
}

TEST(EconomicsListingChecks, UnitAndCurrency) {
  for (const char* unit : {"hash", "kh", "mh", "gh", "th", "ph", "eh"}) {
    EXPECT_TRUE(make_price_only_operation(unit, "LTC", "1").ok()) << unit;
  }
  for (const char* unit : {"TH", "hs", "", "th "}) {
    EXPECT_EQ(make_price_only_operation(unit, "BTC", "1").error(), core_error::Invalid) << unit;
  }
  for (const char* currency : {"btc", "USD", "", "BTC "}) {
    EXPECT_EQ(make_price_only_operation("th", currency, "1").error(), core_error::Invalid)
        << currency;
    EXPECT_EQ(failure_of(is_valid_listing_operation(price_only("th", currency, "1"))),
              core_error::Invalid);
  }
  // Unit is checked before currency, currency before the price form.
  EXPECT_EQ(make_price_only_operation("TH", "usd", "x").error(), core_error::Invalid);
  // The unit is good here, so Invalid instead of Amount shows that the currency was judged before
  // the price text.
  EXPECT_EQ(make_price_only_operation("th", "usd", "x").error(), core_error::Invalid);

  auto made = make_price_only_operation("gh", "DOGE", "12.5");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->kind, ListingOperationKind::PriceOnly);
  EXPECT_EQ(made->unit, "gh");
  EXPECT_EQ(made->currency, "DOGE");
  EXPECT_EQ(made->price, "12.5");
}

TEST(EconomicsListingChecks, CombinedReportsAmountBeforePatchAndPatchBeforeZero) {
  const auto bad_patch = patch(2, std::nullopt, std::nullopt);
  // Both parts are bad here, and the malformed price decides the code.
  EXPECT_EQ(failure_of(is_valid_listing_operation(combined("00.5", bad_patch))),
            core_error::Amount);
  EXPECT_EQ(failure_of(is_valid_listing_operation(combined("0", bad_patch))), core_error::Invalid);
  EXPECT_EQ(failure_of(is_valid_listing_operation(combined("0", patch(3, 4, true)))),
            core_error::Invalid);
  EXPECT_EQ(failure_of(is_valid_listing_operation(combined("0.2", bad_patch))),
            core_error::Invalid);
  // A good price does not make up for a patch with no member set.
  EXPECT_EQ(failure_of(is_valid_listing_operation(
                combined("0.2", patch(std::nullopt, std::nullopt, std::nullopt)))),
            core_error::Invalid);
  EXPECT_TRUE(is_valid_listing_operation(combined("0.2", patch(3, 4, true))).ok());
}

}  // namespace
}  // namespace bw
