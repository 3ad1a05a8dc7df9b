/*
 * Exercises the listing operation, the paid-rental fingerprint and the listing snapshot through
 * reading, rule checking, writing, comparing and digesting. The readers judge shape and types
 * while the is_valid checks judge values, so a record can read well and still be refused. In the
 * rule tables, Decimal stands for badly formed number text and Mismatch for a broken rule, and
 * some rows break two rules at once to fix which is reported first. Number texts keep their
 * spelling, so 1.5 and 1.50 make different records.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/strict_json.h"
#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"
#include "core/listing/paid_rental.h"
#include "core/tests/listing/listing_fixtures.h"

namespace bw::testing_listing {
namespace {

std::string written(const ListingSnapshot& s) {
  std::string out;
  // A failed EXPECT does not stop the test, so after a write error the caller goes on with
  // whatever text is in out.
  EXPECT_TRUE(write_listing_snapshot_json(s, out).ok());
  return out;
}

std::string written(const ListingOperation& op) {
  std::string out;
  EXPECT_TRUE(write_listing_operation_json(op, out).ok());
  return out;
}

std::string written(const PaidRentalFingerprint& f) {
  std::string out;
  EXPECT_TRUE(write_paid_rental_fingerprint_json(f, out).ok());
  return out;
}

// --- operation ---

TEST(ListingOperationRecord, ValidityKindsFollowTheRuleOrder) {
  struct Case {
    const char* unit;
    const char* currency;
    const char* price;
    bool ok;
    // Read only for rows with ok false; the Mismatch in passing rows is filler.
    PricingFailure kind;
  };
  // Zero is well-formed text, so "0" and "0.000" give Mismatch, while "00.1", "1." and ".5" give
  // Decimal. The length limits are tested on both sides: 18 fraction digits pass and 19 fail, 30
  // integer digits pass and 31 fail.
  const Case cases[] = {
      {"th", "BTC", "0.0012", true, PricingFailure::Mismatch},
      {"th", "BTC", "0", false, PricingFailure::Mismatch},
      {"th", "BTC", "0.000", false, PricingFailure::Mismatch},
      {"th", "BTC", "00.1", false, PricingFailure::Decimal},
      {"th", "BTC", "1.", false, PricingFailure::Decimal},
      {"th", "BTC", ".5", false, PricingFailure::Decimal},
      {"th", "BTC", "+1", false, PricingFailure::Decimal},
      {"th", "BTC", "1e-3", false, PricingFailure::Decimal},
      {"th", "BTC", "", false, PricingFailure::Decimal},
      {"th", "BTC", "0.1234567890123456789", false, PricingFailure::Decimal},
      {"th", "BTC", "0.123456789012345678", true, PricingFailure::Mismatch},
      {"th", "BTC", "123456789012345678901234567890", true, PricingFailure::Mismatch},
      {"th", "BTC", "1234567890123456789012345678901", false, PricingFailure::Decimal},
      {"TH", "BTC", "1", false, PricingFailure::Mismatch},
      {"th", "btc", "1", false, PricingFailure::Mismatch},
      {"TH", "BTC", "00.1", false, PricingFailure::Mismatch},  // unit is checked first
  };
  for (const auto& c : cases) {
    ListingOperation op = price_operation(c.price);
    op.unit = c.unit;
    op.currency = c.currency;
    auto valid = is_valid_listing_operation(op);
    EXPECT_EQ(valid.ok(), c.ok) << c.unit << " " << c.currency << " " << c.price;
    // The second condition keeps error() from being called on a success when the expectation above
    // has already failed without ending the test.
    if (!c.ok && !valid.ok()) {
      EXPECT_EQ(valid.error(), c.kind) << c.price;
    }
    // The same row goes through the maker, which must give the same verdict and the same error
    // kind as the separate check.
    auto made = make_price_only_operation(c.unit, c.currency, c.price);
    EXPECT_EQ(made.ok(), c.ok) << c.price;
    if (!c.ok && !made.ok()) {
      EXPECT_EQ(made.error(), c.kind) << c.price;
    }
  }
}

TEST(ListingOperationRecord, SettingsPatchRules) {
  // An empty argument leaves that field out of the patch. Unit, currency and price are not set,
  // and a settings operation still passes without them.
  auto patch_op = [](std::optional<std::uint32_t> lo, std::optional<std::uint32_t> hi,
                     std::optional<bool> ext) {
    ListingOperation op;
    op.kind = ListingOperationKind::ListingSettings;
    op.changes = {lo, hi, ext};
    return op;
  };
  // A patch needs at least one field, and min_hours may not be under 3 or above max_hours: 2
  // fails, the pair 3 and 3 passes, 5 with 4 fails. Setting extensions to false counts as a
  // change, since presence matters and not the value.
  EXPECT_FALSE(is_valid_listing_operation(patch_op({}, {}, {})).ok());
  EXPECT_FALSE(is_valid_listing_operation(patch_op(2, {}, {})).ok());
  EXPECT_TRUE(is_valid_listing_operation(patch_op(3, 3, {})).ok());
  EXPECT_FALSE(is_valid_listing_operation(patch_op(5, 4, {})).ok());
  EXPECT_TRUE(is_valid_listing_operation(patch_op({}, {}, false)).ok());
  // A combined operation needs both halves. The valid price alone fails because the patch is
  // empty, adding extensions makes it pass, and the price "0.0" then breaks it again although the
  // patch is good.
  ListingOperation combined = price_operation();
  combined.kind = ListingOperationKind::Combined;
  EXPECT_EQ(is_valid_listing_operation(combined).error(), PricingFailure::Mismatch);
  combined.changes.extensions = true;
  EXPECT_TRUE(is_valid_listing_operation(combined).ok());
  combined.price = "0.0";
  EXPECT_EQ(is_valid_listing_operation(combined).error(), PricingFailure::Mismatch);
}

TEST(ListingOperationRecord, ReaderAcceptsItsFormsAndRefusesTheRest) {
  // The form the writer gives for any accepted input order: kind first, then unit, currency and
  // price, with "1.50" keeping its last zero.
  const std::string canonical = R"({"kind":"price_only","unit":"th","currency":"BTC","price":"1.50"})";
  auto op = read_listing_operation(R"({"price":"1.50","currency":"BTC","unit":"th","kind":"price_only"})");
  ASSERT_TRUE(op.ok());
  EXPECT_EQ(written(*op), canonical);
  // The positional form carries the same values in the writer's member order, without names.
  EXPECT_EQ(read_listing_operation(R"(["price_only","th","BTC","1.50"])").value(), *op);

  // A null min_hours and an absent extensions both read as no value, and the writer puts null for
  // both, so the output is longer than the input.
  auto settings = read_listing_operation(
      R"({"kind":"listing_settings","changes":{"min_hours":null,"max_hours":5}})");
  ASSERT_TRUE(settings.ok());
  EXPECT_FALSE(settings->changes.min_hours.has_value());
  EXPECT_EQ(written(*settings),
            R"({"kind":"listing_settings","changes":{"min_hours":null,"max_hours":5,"extensions":null}})");
  // The reader lets an empty patch through because its shape is right; the refusal comes from the
  // validity check.
  auto empty = read_listing_operation(R"({"kind":"listing_settings","changes":{}})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(is_valid_listing_operation(*empty).error(), PricingFailure::Mismatch);

  // Each text breaks one point of shape or type. 4294967296 is one more than a 32-bit unsigned
  // field can hold, 3.0 is refused although it is whole, and a member belonging to another kind,
  // such as unit in a settings operation, counts as unknown.
  for (const char* text : {
           R"({"unit":"th","currency":"BTC","price":"1"})",
           R"({"kind":"Price_only","unit":"th","currency":"BTC","price":"1"})",
           R"({"kind":"price_only","unit":"th","currency":"BTC","price":1})",
           R"({"kind":"price_only","unit":"th","currency":"BTC","price":"1","extra":1})",
           R"({"kind":"price_only","unit":"th","currency":"BTC"})",
           R"({"kind":"price_only","unit":"th","currency":"BTC","price":"1","price":"2"})",
           R"({"kind":"listing_settings","changes":null})",
           R"({"kind":"listing_settings","changes":{"min_hours":-1}})",
           R"({"kind":"listing_settings","changes":{"min_hours":4294967296}})",
           R"({"kind":"listing_settings","changes":{"min_hours":3.0}})",
           R"({"kind":"listing_settings","changes":{"other":3}})",
           R"({"kind":"listing_settings","changes":{"extensions":"yes"}})",
           R"({"kind":"listing_settings","changes":{"min_hours":3},"unit":"th"})",
           R"(["price_only","th","BTC"])",
           R"("price_only")",
       }) {
    auto refused = read_listing_operation(text);
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_EQ(refused.error(), PricingFailure::Malformed) << text;
    auto tree = parse_strict_json(text);
    // Text that the strict reader refuses yields no tree, so only the rest reach the value reader.
    // It says Mismatch where the text helper above said Malformed.
    if (tree) {
      EXPECT_EQ(listing_operation_from_value(*tree).error(), PricingFailure::Mismatch);
    }
  }
}

TEST(ListingOperationRecord, DigestFollowsTheTextNotTheMemberOrder) {
  auto a = read_listing_operation(R"({"kind":"price_only","unit":"th","currency":"BTC","price":"1.5"})");
  auto b = read_listing_operation(R"({"price":"1.5","kind":"price_only","currency":"BTC","unit":"th"})");
  auto c = read_listing_operation(R"({"kind":"price_only","unit":"th","currency":"BTC","price":"1.50"})");
  // Member order is lost once the text is read, so a and b are equal records with one digest. The
  // price in c is the same number spelled "1.50", and that is enough to change the digest.
  EXPECT_EQ(listing_operation_digest(*a).value(), listing_operation_digest(*b).value());
  EXPECT_NE(listing_operation_digest(*a).value(), listing_operation_digest(*c).value());
}

// --- paid-rental fingerprint ---

TEST(PaidRentalRecord, ValidityRulesInOrder) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*mutate)(PaidRentalFingerprint&);
    bool ok;
    PricingFailure kind;
  };
  // Rental id 0 together with the price "x" gives Mismatch, which shows the id is checked before
  // the price. Algorithm may have 64 characters and original_unit 32, one more fails, and control
  // characters such as tab and DEL are refused. Extended hours may be zero, but length and paid
  // amount may not: "0.0" is a Mismatch, while "024" is a Decimal error for its leading zero.
  const Case cases[] = {
      {"valid", [](PaidRentalFingerprint&) {}, true, PricingFailure::Mismatch},
      {"rental 0", [](PaidRentalFingerprint& f) { f.rental_id = 0; }, false, PricingFailure::Mismatch},
      {"rental 0 before bad price",
       [](PaidRentalFingerprint& f) { f.rental_id = 0; f.listing_price = "x"; }, false,
       PricingFailure::Mismatch},
      {"bad price", [](PaidRentalFingerprint& f) { f.listing_price = "x"; }, false,
       PricingFailure::Decimal},
      {"rig 0", [](PaidRentalFingerprint& f) { f.rig_id = 0; }, false, PricingFailure::Mismatch},
      {"algorithm 64", [](PaidRentalFingerprint& f) { f.algorithm = std::string(64, 'a'); }, true,
       PricingFailure::Mismatch},
      {"algorithm 65", [](PaidRentalFingerprint& f) { f.algorithm = std::string(65, 'a'); }, false,
       PricingFailure::Mismatch},
      {"algorithm tab", [](PaidRentalFingerprint& f) { f.algorithm = "a\tb"; }, false,
       PricingFailure::Mismatch},
      {"algorithm DEL", [](PaidRentalFingerprint& f) { f.algorithm = "a\x7f"; }, false,
       PricingFailure::Mismatch},
      {"original unit 32", [](PaidRentalFingerprint& f) { f.original_unit = std::string(32, 'U'); },
       true, PricingFailure::Mismatch},
      {"original unit 33", [](PaidRentalFingerprint& f) { f.original_unit = std::string(33, 'U'); },
       false, PricingFailure::Mismatch},
      {"empty start", [](PaidRentalFingerprint& f) { f.start.clear(); }, false,
       PricingFailure::Mismatch},
      {"empty end", [](PaidRentalFingerprint& f) { f.end.clear(); }, false, PricingFailure::Mismatch},
      {"period", [](PaidRentalFingerprint& f) { f.period_seconds = 86399; }, false,
       PricingFailure::Mismatch},
      {"unit upper", [](PaidRentalFingerprint& f) { f.advertised_unit = "TH"; }, false,
       PricingFailure::Mismatch},
      {"listing unit upper", [](PaidRentalFingerprint& f) { f.listing_unit = "TH"; }, false,
       PricingFailure::Mismatch},
      {"currency lower", [](PaidRentalFingerprint& f) { f.currency = "btc"; }, false,
       PricingFailure::Mismatch},
      {"extended zero", [](PaidRentalFingerprint& f) { f.extended_hours = "0.00"; }, true,
       PricingFailure::Mismatch},
      {"length zero", [](PaidRentalFingerprint& f) { f.length_hours = "0.0"; }, false,
       PricingFailure::Mismatch},
      {"length leading zeros", [](PaidRentalFingerprint& f) { f.length_hours = "024"; }, false,
       PricingFailure::Decimal},
      {"paid zero", [](PaidRentalFingerprint& f) { f.paid_amount = "0"; }, false,
       PricingFailure::Mismatch},
      {"paid zero fraction nonzero", [](PaidRentalFingerprint& f) { f.paid_amount = "0.001"; }, true,
       PricingFailure::Mismatch},
      {"capacity exponent", [](PaidRentalFingerprint& f) { f.advertised_capacity = "1e3"; }, false,
       PricingFailure::Decimal},
      {"original price two points", [](PaidRentalFingerprint& f) { f.original_price = "1.2.3"; },
       false, PricingFailure::Decimal},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's change from reaching the next.
    auto f = sample_fingerprint();
    c.mutate(f);
    auto valid = is_valid_paid_rental_fingerprint(f);
    EXPECT_EQ(valid.ok(), c.ok) << c.what;
    if (!c.ok && !valid.ok()) {
      EXPECT_EQ(valid.error(), c.kind) << c.what;
    }
  }
}

TEST(PaidRentalRecord, ReadersAndWriterRoundTrip) {
  const auto f = sample_fingerprint();
  const std::string text = written(f);
  // Pins the exact bytes: member order, no blanks, decimals as strings and the three integers as
  // bare numbers.
  EXPECT_EQ(text,
            R"({"rental_id":123456,"rig_id":42,"algorithm":"sha256","advertised_capacity":"100.50",)"
            R"("advertised_unit":"th","currency":"BTC","listing_price":"0.00012","listing_unit":"th",)"
            R"("original_price":"0.00012","original_unit":"TH","paid_amount":"0.0036",)"
            R"("period_seconds":86400,"start":"2024-01-02 03:04:05 UTC",)"
            R"("end":"2024-01-03 03:04:05 UTC","length_hours":"24","extended_hours":"0"})");
  auto read = read_paid_rental_fingerprint(text);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, f);
  EXPECT_EQ(written(*read), text);
  // Another member order reads to the same record.
  EXPECT_EQ(paid_rental_fingerprint_from_value(paid_rental_fingerprint_to_value(f)).value(), f);
  // The array form holds 16 items in the writer's order. Removing index 15 drops extended_hours
  // and leaves 15, and the extra "0" makes 17; both are refused, so the length must match exactly.
  Json array = Json::array({123456, 42, "sha256", "100.50", "th", "BTC", "0.00012", "th",
                            "0.00012", "TH", "0.0036", 86400, "2024-01-02 03:04:05 UTC",
                            "2024-01-03 03:04:05 UTC", "24", "0"});
  EXPECT_EQ(paid_rental_fingerprint_from_value(array).value(), f);
  Json shorter = array;
  shorter.erase(15);
  EXPECT_FALSE(paid_rental_fingerprint_from_value(shorter).ok());
  Json longer = array;
  longer.push_back("0");
  EXPECT_FALSE(paid_rental_fingerprint_from_value(longer).ok());
  auto made = make_paid_rental_fingerprint(123456, 42, "sha256", "100.50", "th", "BTC", "0.00012",
                                           "th", "0.00012", "TH", "0.0036", 86400,
                                           "2024-01-02 03:04:05 UTC", "2024-01-03 03:04:05 UTC",
                                           "24", "0");
  EXPECT_EQ(made.value(), f);
  // The maker refuses rental id 0, which the value reader accepts.
  EXPECT_EQ(make_paid_rental_fingerprint(0, 42, "sha256", "100.50", "th", "BTC", "0.00012", "th",
                                         "0.00012", "TH", "0.0036", 86400, "s", "e", "24", "0")
                .error(),
            PricingFailure::Mismatch);
}

TEST(PaidRentalRecord, ReaderRefusals) {
  const Json base = paid_rental_fingerprint_to_value(sample_fingerprint());
  // A non-negative integer other than 86400 is the right type with the wrong value, so it gets
  // InvalidPeriod, even when it is off by one second.
  for (auto period : {Json(0), Json(86399), Json(86401)}) {
    Json v = base;
    v["period_seconds"] = period;
    auto read = paid_rental_fingerprint_from_value(v);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), FingerprintReadError::InvalidPeriod);
  }
  // Here the type itself is wrong: a string, a negative number and a fraction. All three are
  // Malformed, including "86400.0", whose value would be right.
  for (const char* text : {R"("86400")", "-86400", "86400.0"}) {
    std::string doc = written(sample_fingerprint());
    // The five digits occur only in period_seconds in the sample, so find lands on that member. A
    // fixture change that puts 86400 in an earlier field would break this.
    doc.replace(doc.find("86400"), 5, text);
    auto read = read_paid_rental_fingerprint(doc);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), FingerprintReadError::Malformed) << text;
  }
  // A missing member is reported only after the present ones were read.
  Json wrong_period_and_missing = base;
  wrong_period_and_missing["period_seconds"] = 86399;
  wrong_period_and_missing.erase("rental_id");
  auto both = paid_rental_fingerprint_from_value(wrong_period_and_missing);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), FingerprintReadError::InvalidPeriod);
  Json extra = base;
  extra["note"] = "x";
  EXPECT_FALSE(paid_rental_fingerprint_from_value(extra).ok());
  // Walking the members of the written tree covers every field of the record, including ones added
  // later. None may be absent and none may be null.
  for (const auto& [name, member] : base.items()) {
    Json missing = base;
    missing.erase(name);
    EXPECT_FALSE(paid_rental_fingerprint_from_value(missing).ok()) << name;
    Json null_member = base;
    null_member[name] = nullptr;
    EXPECT_FALSE(paid_rental_fingerprint_from_value(null_member).ok()) << name;
  }
  std::string twice = written(sample_fingerprint());
  // Position 1 is just after the opening brace. The second rig_id has the same value as the first
  // and is still refused, so a repeated name is an error in itself.
  twice.insert(1, R"("rig_id":42,)");
  EXPECT_FALSE(read_paid_rental_fingerprint(twice).ok());
  // A zero rental id reads; only the check refuses it.
  Json zero = base;
  zero["rental_id"] = 0;
  EXPECT_TRUE(paid_rental_fingerprint_from_value(zero).ok());
}

TEST(PaidRentalRecord, TrailingZeroMakesAnotherRecord) {
  auto a = sample_fingerprint();
  auto b = a;
  // 0.0036 and 0.00360 are the same amount, but comparison and digest both work on the text.
  b.paid_amount = "0.00360";
  EXPECT_FALSE(compare_paid_rental_fingerprints(a, b));
  EXPECT_NE(paid_rental_digest(a).value(), paid_rental_digest(b).value());
}

// --- snapshot ---

TEST(ListingSnapshotRecord, ValidityRulesInOrder) {
  struct Case {
    const char* what;
    void (*mutate)(ListingSnapshot&);
    bool ok;
    PricingFailure kind;
  };
  // A blank algorithm passes because a space is printable, while non-ASCII bytes fail. Capacity
  // ".5" with currency "XYZ" gives Decimal, so capacity is judged before currency; unit "TH" with
  // price "5." gives Mismatch, so the unit comes before the price. A rented listing needs a
  // rental, but a rental may remain on a listing that is not rented. Its rig and capacity text
  // must equal the snapshot's, and its own rules apply too: the amount "1e2" makes the snapshot
  // fail with Decimal.
  const Case cases[] = {
      {"valid", [](ListingSnapshot&) {}, true, PricingFailure::Mismatch},
      {"rig 0", [](ListingSnapshot& s) { s.rig_id = 0; }, false, PricingFailure::Mismatch},
      {"algorithm blank", [](ListingSnapshot& s) { s.algorithm = " "; }, true, PricingFailure::Mismatch},
      {"algorithm empty", [](ListingSnapshot& s) { s.algorithm.clear(); }, false,
       PricingFailure::Mismatch},
      {"algorithm non-ascii", [](ListingSnapshot& s) { s.algorithm = "\xC3\xA9"; }, false,
       PricingFailure::Mismatch},
      {"min 2", [](ListingSnapshot& s) { s.min_hours = 2; }, false, PricingFailure::Mismatch},
      {"min 3 max 3", [](ListingSnapshot& s) { s.min_hours = 3; s.max_hours = 3; }, true,
       PricingFailure::Mismatch},
      {"max below min", [](ListingSnapshot& s) { s.min_hours = 5; s.max_hours = 4; }, false,
       PricingFailure::Mismatch},
      {"bad capacity before bad currency",
       [](ListingSnapshot& s) { s.advertised_capacity = ".5"; s.currency = "XYZ"; }, false,
       PricingFailure::Decimal},
      {"bad unit before bad price",
       [](ListingSnapshot& s) { s.advertised_unit = "TH"; s.price = "5."; }, false,
       PricingFailure::Mismatch},
      {"price sign", [](ListingSnapshot& s) { s.price = "-1"; }, false, PricingFailure::Decimal},
      {"price 19 fraction digits", [](ListingSnapshot& s) { s.price = "0.1234567890123456789"; },
       false, PricingFailure::Decimal},
      {"price 0.00", [](ListingSnapshot& s) { s.price = "0.00"; }, false, PricingFailure::Mismatch},
      {"price 1.500", [](ListingSnapshot& s) { s.price = "1.500"; }, true, PricingFailure::Mismatch},
      {"capacity 0", [](ListingSnapshot& s) { s.advertised_capacity = "0"; }, false,
       PricingFailure::Mismatch},
      {"currency DOGE", [](ListingSnapshot& s) { s.currency = "DOGE"; }, true,
       PricingFailure::Mismatch},
      {"currency lower", [](ListingSnapshot& s) { s.currency = "doge"; }, false,
       PricingFailure::Mismatch},
      {"price unit hash", [](ListingSnapshot& s) { s.price_unit = "hash"; }, true,
       PricingFailure::Mismatch},
      {"price unit upper", [](ListingSnapshot& s) { s.price_unit = "TH"; }, false,
       PricingFailure::Mismatch},
      {"rented without rental", [](ListingSnapshot& s) { s.currently_rented = true; }, false,
       PricingFailure::Mismatch},
      {"rental, rented", [](ListingSnapshot& s) { s = rented_snapshot(); }, true,
       PricingFailure::Mismatch},
      {"rental, not rented",
       [](ListingSnapshot& s) { s = rented_snapshot(); s.currently_rented = false; }, true,
       PricingFailure::Mismatch},
      {"rental of another rig", [](ListingSnapshot& s) { s = rented_snapshot(); s.paid_rental->rig_id = 7; },
       false, PricingFailure::Mismatch},
      {"rental of another capacity",
       [](ListingSnapshot& s) { s = rented_snapshot(); s.paid_rental->advertised_capacity = "100.5"; },
       false, PricingFailure::Mismatch},
      {"rental with a bad amount",
       [](ListingSnapshot& s) { s = rented_snapshot(); s.paid_rental->paid_amount = "1e2"; }, false,
       PricingFailure::Decimal},
  };
  for (const auto& c : cases) {
    auto s = sample_snapshot();
    c.mutate(s);
    auto valid = is_valid_listing_snapshot(s);
    EXPECT_EQ(valid.ok(), c.ok) << c.what;
    if (!c.ok && !valid.ok()) {
      EXPECT_EQ(valid.error(), c.kind) << c.what;
    }
  }
}

TEST(ListingSnapshotRecord, ReadersAndWriterRoundTrip) {
  // Covers both shapes of paid_rental, null and a nested record.
  for (const auto& s : {sample_snapshot(), rented_snapshot()}) {
    const std::string text = written(s);
    auto read = read_listing_snapshot(text);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, s);
    EXPECT_TRUE(compare_listing_snapshots(*read, s));
    EXPECT_EQ(written(*read), text);
    // The same trip through the value tree alone, with no text in between.
    EXPECT_EQ(listing_snapshot_from_value(listing_snapshot_to_value(s)).value(), s);
  }
  EXPECT_EQ(written(sample_snapshot()),
            R"({"rig_id":42,"algorithm":"sha256","advertised_capacity":"100.50",)"
            R"("advertised_unit":"th","currency":"BTC","price":"0.0001","price_unit":"th",)"
            R"("autoprice":true,"min_hours":3,"max_hours":72,"extensions":true,)"
            R"("currently_rented":false,"paid_rental":null})");
  // An absent paid_rental reads the same as null, whereas leaving out rig_id or min_hours is
  // refused.
  Json missing_rental = listing_snapshot_to_value(sample_snapshot());
  missing_rental.erase("paid_rental");
  EXPECT_EQ(listing_snapshot_from_value(missing_rental).value(), sample_snapshot());
  // All 13 values in the writer's order; the closing null holds the place of paid_rental.
  Json array = Json::array({42, "sha256", "100.50", "th", "BTC", "0.0001", "th", true, 3, 72,
                            true, false, nullptr});
  EXPECT_EQ(listing_snapshot_from_value(array).value(), sample_snapshot());
}

TEST(ListingSnapshotRecord, ReaderRefusals) {
  const Json base = listing_snapshot_to_value(sample_snapshot());
  // Demands Mismatch and not just any failure, because that is the kind the value reader reports
  // before the text helper turns it into Malformed.
  auto refused = [](const Json& v) {
    auto read = listing_snapshot_from_value(v);
    return !read.ok() && read.error() == PricingFailure::Mismatch;
  };
  Json unknown = base;
  // Names are case-sensitive: the correct rig_id is still present, so Rig_id is refused as an
  // unknown member.
  unknown["Rig_id"] = 42;
  EXPECT_TRUE(refused(unknown));
  for (const char* name : {"rig_id", "algorithm", "min_hours", "autoprice", "currently_rented"}) {
    Json missing = base;
    missing.erase(name);
    EXPECT_TRUE(refused(missing)) << name;
  }
  // Values of the wrong type or range. 4294967296 does not fit 32 bits, 1 is not taken for true,
  // and an empty object is not a way to say there is no rental.
  const std::pair<const char*, Json> wrong[] = {
      {"rig_id", "42"}, {"rig_id", -1}, {"min_hours", 4294967296ULL}, {"autoprice", 1},
      {"price", 1}, {"paid_rental", Json::object()}};
  for (const auto& [name, value] : wrong) {
    Json v = base;
    v[name] = value;
    EXPECT_TRUE(refused(v)) << name;
  }
  EXPECT_TRUE(refused(Json::array({42})));
  std::string text = written(sample_snapshot());
  // One stray character after a complete object is enough to refuse the text.
  EXPECT_EQ(read_listing_snapshot(text + "x").error(), PricingFailure::Malformed);
  std::string twice = text;
  // Inserted just before the closing brace, so the name appears twice with the same null value.
  twice.insert(twice.size() - 1, R"(,"paid_rental":null)");
  EXPECT_EQ(read_listing_snapshot(twice).error(), PricingFailure::Malformed);
  std::string fraction = text;
  // The first "42" is the rig_id value, since that member is written first. Written as 42.0 it no
  // longer counts as an integer.
  fraction.replace(fraction.find("42"), 2, "42.0");
  EXPECT_EQ(read_listing_snapshot(fraction).error(), PricingFailure::Malformed);
  // A zero rig id reads; the check refuses it.
  Json zero = base;
  zero["rig_id"] = 0;
  EXPECT_TRUE(listing_snapshot_from_value(zero).ok());
}

TEST(ListingSnapshotRecord, TextsAreComparedAsWritten) {
  auto a = sample_snapshot();
  auto b = a;
  // Both prices are valid and equal as numbers, so only the spelling can make the comparison and
  // the digests differ.
  a.price = "1.5";
  b.price = "1.50";
  EXPECT_FALSE(compare_listing_snapshots(a, b));
  EXPECT_NE(listing_snapshot_digest(a).value(), listing_snapshot_digest(b).value());
}

}  // namespace
}  // namespace bw::testing_listing
