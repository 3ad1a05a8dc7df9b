/*
 * Exercises the record that authorizes one listing write, from the exact request body of a price,
 * settings or combined change to the authority's text, digest and expansion. An operation must
 * first agree with the snapshot it starts from; authority_for then joins the two into a valid
 * authority, and many tests alter one member or a few bytes of it. The check, the digest and the
 * decoder are run on the same altered record and must refuse it with the same kind. The closing
 * tests rebuild an authority from nothing but its operation and its snapshot.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/listing/authority_rebuild.h"
#include "core/listing/listing_authority.h"
#include "core/listing/listing_change.h"
#include "core/tests/listing/listing_fixtures.h"
#include "core/util/sha.h"

namespace bw::testing_listing {
namespace {

// Writing does not validate: the rule tests pass broken authorities through here and still expect
// ok, so that the refusal comes from the decoder that reads the text back.
std::string written_authority(const PreparedListingAuthorityV2& a) {
  std::string out;
  EXPECT_TRUE(write_listing_authority_json(a, out).ok());
  return out;
}

// Adds two settings to a price change and leaves max_hours unset, so that one operation shows both
// a written setting and an omitted one.
ListingOperation combined_operation() {
  ListingOperation op = price_operation("0.00015");
  op.kind = ListingOperationKind::Combined;
  op.changes.min_hours = 6;
  op.changes.extensions = true;
  return op;
}

// The body is compared as text because its digest is taken over these bytes. Unset settings are
// left out instead of written as null, the members keep a fixed order, and a price change carries
// autoprice false. The id is an unquoted integer, and the largest 64-bit value must come out with
// every digit.
TEST(MrrRigUpdateBody, ExactBytesForEachKindOfChange) {
  EXPECT_EQ(encode_mrr_rig_update_body({price_operation(), 42}).value(),
            R"({"rigs":[{"id":42,"price":{"type":"th","BTC":{"price":"0.00015","autoprice":false}}}]})");
  EXPECT_EQ(encode_mrr_rig_update_body({settings_operation(), 42}).value(),
            R"({"rigs":[{"id":42,"minhours":4,"maxhours":48,"extensions":false}]})");
  ListingOperation only_max = settings_operation();
  only_max.changes.min_hours.reset();
  only_max.changes.extensions.reset();
  EXPECT_EQ(encode_mrr_rig_update_body({only_max, 7}).value(),
            R"({"rigs":[{"id":7,"maxhours":48}]})");
  EXPECT_EQ(encode_mrr_rig_update_body({combined_operation(), 18446744073709551615ULL}).value(),
            R"({"rigs":[{"id":18446744073709551615,"price":{"type":"th","BTC":{"price":"0.00015",)"
            R"("autoprice":false}},"minhours":6,"extensions":true}]})");
  // This digest is plain SHA-256 over the body bytes, without the domain wrapper that the listing
  // records get.
  const PreparedListingChange change{price_operation(), 42};
  EXPECT_EQ(mrr_body_digest(change).value(), sha256_hex(encode_mrr_rig_update_body(change).value()));
}

TEST(MrrRigUpdateBody, RefusedAboveTwoKilobytes) {
  // A checked change never comes near the limit; an unchecked one with an
  // overlong price text shows where it lies.
  const std::string frame =
      encode_mrr_rig_update_body({price_operation(""), 42}).value();  // empty price text
  // The frame is the whole body around an empty price, so filling the price with kMaxMrrBodyBytes
  // minus the frame size of one-byte digits lands exactly on the limit.
  PreparedListingChange change{price_operation(std::string(kMaxMrrBodyBytes - frame.size(), '1')),
                               42};
  auto at_limit = encode_mrr_rig_update_body(change);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->size(), kMaxMrrBodyBytes);
  // One more digit passes the limit, and the digest must report the same failure because it needs
  // the encoded body.
  change.operation.price += '1';
  EXPECT_EQ(encode_mrr_rig_update_body(change).error(), PricingFailure::TooLarge);
  EXPECT_EQ(mrr_body_digest(change).error(), PricingFailure::TooLarge);
  // A lone 0xFF byte is not valid UTF-8, so the price cannot be written as JSON text; the kind is
  // Malformed although the body is short.
  change.operation.price = "\xFF";
  EXPECT_EQ(encode_mrr_rig_update_body(change).error(), PricingFailure::Malformed);
}

TEST(OperationAgainstSnapshot, AgreementRules) {
  const auto snapshot = sample_snapshot();
  EXPECT_TRUE(check_operation_against_snapshot(42, price_operation(), snapshot).ok());
  // A price may change while the rig is rented; the settings and combined operations further down
  // are refused on the same rented snapshot.
  EXPECT_TRUE(check_operation_against_snapshot(42, price_operation(), rented_snapshot()).ok());
  // Folds "refused, and with Mismatch" into one bool, so a success and a refusal of another kind
  // both fail the expectation.
  auto mismatch = [&](std::uint64_t rig, ListingOperation op, const ListingSnapshot& s) {
    auto change = check_operation_against_snapshot(rig, std::move(op), s);
    return !change.ok() && change.error() == PricingFailure::Mismatch;
  };
  EXPECT_TRUE(mismatch(0, price_operation(), snapshot));
  EXPECT_TRUE(mismatch(43, price_operation(), snapshot));
  ListingOperation other_unit = price_operation();
  other_unit.unit = "gh";
  EXPECT_TRUE(mismatch(42, other_unit, snapshot));
  ListingOperation other_currency = price_operation();
  other_currency.currency = "LTC";
  EXPECT_TRUE(mismatch(42, other_currency, snapshot));
  EXPECT_TRUE(mismatch(42, settings_operation(), rented_snapshot()));
  EXPECT_TRUE(mismatch(42, combined_operation(), rented_snapshot()));
  ListingOperation max_below = settings_operation();
  // The members are minimum, maximum and extensions, so only the maximum is set, to 4. The minimum
  // it must not undercut then comes from the snapshot: 5 there makes 4 too small, while the
  // sample's own minimum lets the same operation pass.
  max_below.changes = {{}, 4, {}};
  ListingSnapshot longer_min = snapshot;
  longer_min.min_hours = 5;
  EXPECT_TRUE(mismatch(42, max_below, longer_min));
  EXPECT_TRUE(check_operation_against_snapshot(42, max_below, snapshot).ok());
  // Inner kinds pass unchanged.
  EXPECT_EQ(check_operation_against_snapshot(42, price_operation("1."), snapshot).error(),
            PricingFailure::Decimal);
  ListingSnapshot bad_price = snapshot;
  // The snapshot's own price is checked too, so a bad number there surfaces as Decimal even when
  // the operation is fine.
  bad_price.price = "1e1";
  EXPECT_EQ(check_operation_against_snapshot(42, price_operation(), bad_price).error(),
            PricingFailure::Decimal);
}

TEST(ListingAuthority, WritesAndReadsBackByteForByte) {
  // The set covers each kind of change, a snapshot with and without a paid rental, and an
  // authority_until at the 64-bit maximum, which must survive the round trip as an exact integer.
  for (const auto& a : {authority_for(price_operation(), sample_snapshot()),
                        authority_for(price_operation(), rented_snapshot()),
                        authority_for(settings_operation(), sample_snapshot()),
                        authority_for(combined_operation(), sample_snapshot(),
                                      18446744073709551615ULL)}) {
    ASSERT_TRUE(is_valid_prepared_listing_authority(a).ok());
    const std::string text = written_authority(a);
    auto decoded = decode_listing_authority(text);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, a);
    // Equal records are not enough: writing the decoded record again must give the same bytes, or
    // a stored text and its rewritten form could differ.
    EXPECT_EQ(written_authority(*decoded), text);
    EXPECT_EQ(listing_authority_digest(*decoded).value(), listing_authority_digest(a).value());
  }
  const auto plain = authority_for(price_operation(), sample_snapshot());
  const std::string text = written_authority(plain);
  EXPECT_NE(text.find(R"("paid_rental_fingerprint_digest":null)"), std::string::npos);
  // The writer spells an absent fingerprint digest as null, but the decoder reads a missing member
  // the same way. The trailing comma is erased along with the member to keep the JSON well formed.
  std::string without = text;
  without.erase(without.find(R"("paid_rental_fingerprint_digest":null,)"),
                std::string_view(R"("paid_rental_fingerprint_digest":null,)").size());
  EXPECT_EQ(decode_listing_authority(without).value(), plain);
  // JSON whitespace around the object is accepted, whereas any other trailing character makes the
  // text Malformed.
  EXPECT_EQ(decode_listing_authority(" \t\r\n" + text + " \n").value(), plain);
  EXPECT_EQ(decode_listing_authority(text + "x").error(), PricingFailure::Malformed);
  std::string unknown = text;
  // Inserting at size() - 1 puts the extra member just before the closing brace, so the text stays
  // well-formed JSON and only the member name can be the reason for the refusal.
  unknown.insert(unknown.size() - 1, R"(,"note":1)");
  EXPECT_EQ(decode_listing_authority(unknown).error(), PricingFailure::Malformed);
  // A second authority_until is refused outright; neither the first nor the last value silently
  // wins.
  std::string repeated = text;
  repeated.insert(repeated.size() - 1, R"(,"authority_until":5)");
  EXPECT_EQ(decode_listing_authority(repeated).error(), PricingFailure::Malformed);
  // The decoder also takes the record as an array, where position replaces the name. The names are
  // therefore listed in the record's own member order, and reordering them would put values into
  // the wrong members.
  Json array = Json::array();
  for (const char* name : {"protocol", "endpoint", "operation", "before_snapshot",
                           "before_snapshot_digest", "paid_rental_fingerprint_digest",
                           "item_digest", "body_digest", "authority_until"}) {
    array.push_back(listing_authority_to_value(plain)[name]);
  }
  EXPECT_EQ(decode_listing_authority(array.dump()).value(), plain);
}

TEST(ListingAuthority, SizeLimitOfTheText) {
  const std::string text = written_authority(authority_for(price_operation(), sample_snapshot()));
  // The limit counts the raw text, whitespace included: spaces fill the record up to the limit and
  // it still decodes, and a single space more gives TooLarge.
  const std::string at_limit = text + std::string(kMaxListingRecordBytes - text.size(), ' ');
  EXPECT_TRUE(decode_listing_authority(at_limit).ok());
  EXPECT_EQ(decode_listing_authority(at_limit + " ").error(), PricingFailure::TooLarge);
}

TEST(ListingAuthority, CheckRules) {
  // The rented snapshot is the base because the fingerprint digest rows need a digest to remove or
  // replace.
  const auto valid = authority_for(price_operation(), rented_snapshot());
  struct Case {
    const char* what;
    void (*mutate)(PreparedListingAuthorityV2&);
    PricingFailure kind;
  };
  const std::string upper(64, 'A');
  // The rows go from wrong constants and misshapen digests to digests that are well formed but
  // belong to something else. Swapping item_digest and body_digest passes a test of shape and is
  // caught only by computing them again. Numbers that cannot be read give Decimal; disagreement
  // between members gives Mismatch.
  const Case cases[] = {
      {"protocol", [](auto& a) { a.protocol = "velmorant.brackenway.listing-update/v3"; },
       PricingFailure::Mismatch},
      {"endpoint slash", [](auto& a) { a.endpoint = "/rig/batch/"; }, PricingFailure::Mismatch},
      {"endpoint case", [](auto& a) { a.endpoint = "/Rig/batch"; }, PricingFailure::Mismatch},
      {"until 0", [](auto& a) { a.authority_until = 0; }, PricingFailure::Mismatch},
      {"upper digest", [](auto& a) { a.item_digest = std::string(64, 'A'); },
       PricingFailure::Mismatch},
      {"short digest", [](auto& a) { a.body_digest.pop_back(); }, PricingFailure::Mismatch},
      {"long digest", [](auto& a) { a.before_snapshot_digest += "0"; }, PricingFailure::Mismatch},
      {"bad price", [](auto& a) { a.operation.price = "1."; }, PricingFailure::Decimal},
      {"bad snapshot", [](auto& a) { a.before_snapshot.advertised_capacity = "x"; },
       PricingFailure::Decimal},
      {"snapshot changed", [](auto& a) { a.before_snapshot.max_hours = 71; },
       PricingFailure::Mismatch},
      {"fingerprint digest absent", [](auto& a) { a.paid_rental_fingerprint_digest.reset(); },
       PricingFailure::Mismatch},
      {"fingerprint digest wrong", [](auto& a) { a.paid_rental_fingerprint_digest = std::string(64, '0'); },
       PricingFailure::Mismatch},
      {"settings change while rented", [](auto& a) { a.operation = settings_operation(); },
       PricingFailure::Mismatch},
      {"unit differs", [](auto& a) { a.operation.unit = "gh"; }, PricingFailure::Mismatch},
      {"item digest", [](auto& a) { a.item_digest = a.body_digest; }, PricingFailure::Mismatch},
      {"body digest", [](auto& a) { a.body_digest = a.item_digest; }, PricingFailure::Mismatch},
  };
  // Each broken copy goes through the check, the digest and a write followed by a decode, and the
  // three must agree on the kind, so no route lets through a record that another refuses.
  for (const auto& c : cases) {
    auto a = valid;
    c.mutate(a);
    auto verdict = is_valid_prepared_listing_authority(a);
    ASSERT_FALSE(verdict.ok()) << c.what;
    EXPECT_EQ(verdict.error(), c.kind) << c.what;
    EXPECT_EQ(listing_authority_digest(a).error(), c.kind) << c.what;
    EXPECT_EQ(decode_listing_authority(written_authority(a)).error(), c.kind) << c.what;
  }
  auto unrented = authority_for(price_operation(), sample_snapshot());
  // The reverse case: with no paid rental in the snapshot, the digest must be absent, even if it
  // is a genuine one taken from another authority.
  unrented.paid_rental_fingerprint_digest = valid.paid_rental_fingerprint_digest;
  EXPECT_EQ(is_valid_prepared_listing_authority(unrented).error(), PricingFailure::Mismatch);
}

TEST(ListingAuthority, DigestCoversEveryMember) {
  const auto a = authority_for(price_operation(), sample_snapshot());
  auto later = a;
  // The deadline is part of the digest, so the same change with an expiry one second later is a
  // different authority.
  later.authority_until += 1;
  EXPECT_NE(listing_authority_digest(a).value(), listing_authority_digest(later).value());
  // Known answer: the SHA-256 (openssl dgst -sha256) of the exact bytes
  // {"domain":"velmorant.brackenway.listing-update/v2/listing-authority",
  //  "value":<the authority's canonical JSON>}, written out and checked by hand
  // against the authority's members.
  EXPECT_EQ(listing_authority_digest(a).value(),
            "53321100914409093fdcc9d2f00fd16cdcab160f549866b16acb7cadb7281f4b");
  // Built anew instead of edited in place, because a changed price with the old inner digests
  // would be refused before any digest came out.
  const auto other_price = authority_for(price_operation("0.00016"), sample_snapshot());
  EXPECT_NE(listing_authority_digest(a).value(), listing_authority_digest(other_price).value());
}

TEST(ListingAuthority, ExpandGivesTheListingAfterTheWrite) {
  auto price = expand_listing_authority(authority_for(price_operation(), rented_snapshot()));
  ASSERT_TRUE(price.ok());
  // The expected listing is the earlier snapshot with only the written members replaced. A price
  // write also turns autoprice off, and the paid rental is carried over untouched.
  ListingSnapshot expected = rented_snapshot();
  expected.price = "0.00015";
  expected.autoprice = false;
  EXPECT_EQ(*price, expected);

  ListingOperation only_extensions = settings_operation();
  // Only extensions is set here, so price, autoprice and both hour limits must stay as the
  // snapshot has them.
  only_extensions.changes = {{}, {}, false};
  auto settings = expand_listing_authority(authority_for(only_extensions, sample_snapshot()));
  ASSERT_TRUE(settings.ok());
  expected = sample_snapshot();
  expected.extensions = false;
  EXPECT_EQ(*settings, expected);

  auto combined = expand_listing_authority(authority_for(combined_operation(), sample_snapshot()));
  ASSERT_TRUE(combined.ok());
  expected = sample_snapshot();
  expected.price = "0.00015";
  expected.autoprice = false;
  // The maximum is not among the combined changes, so it keeps the snapshot's value.
  expected.min_hours = 6;
  expected.extensions = true;
  EXPECT_EQ(*combined, expected);

  auto broken = authority_for(price_operation(), sample_snapshot());
  // Both expansion and preparation check the authority first, so a wrong endpoint stops them
  // before they yield a listing or a change.
  broken.endpoint = "/rig";
  EXPECT_EQ(expand_listing_authority(broken).error(), PricingFailure::Mismatch);
  EXPECT_EQ(prepare_listing_update(broken).error(), PricingFailure::Mismatch);
  auto change = prepare_listing_update(authority_for(price_operation(), sample_snapshot()));
  ASSERT_TRUE(change.ok());
  EXPECT_EQ(change->rig_id, 42u);
  EXPECT_EQ(change->operation, price_operation());
}

// Comparison is by exact text, not by numeric value: "0.000150" equals "0.00015" as a number and
// still counts as different. The rented snapshot is needed because some of the changes write
// through paid_rental.
TEST(ListingAuthority, ReadbackDifferingInAnyMemberIsAMismatch) {
  const auto authority = authority_for(price_operation(), rented_snapshot());
  const ListingSnapshot expected = expand_listing_authority(authority).value();
  // Guards the loop below: if equal snapshots did not match, its refusals would prove nothing.
  ASSERT_TRUE(compare_listing_snapshots(expected, expected));
  void (*const changes[])(ListingSnapshot&) = {
      [](ListingSnapshot& s) { s.rig_id += 1; },
      [](ListingSnapshot& s) { s.algorithm += "x"; },
      [](ListingSnapshot& s) { s.advertised_capacity = "100.5"; },
      [](ListingSnapshot& s) { s.advertised_unit = "gh"; },
      [](ListingSnapshot& s) { s.currency = "LTC"; },
      [](ListingSnapshot& s) { s.price = "0.000150"; },
      [](ListingSnapshot& s) { s.price_unit = "gh"; },
      [](ListingSnapshot& s) { s.autoprice = !s.autoprice; },
      [](ListingSnapshot& s) { s.min_hours += 1; },
      [](ListingSnapshot& s) { s.max_hours += 1; },
      [](ListingSnapshot& s) { s.extensions = !s.extensions; },
      [](ListingSnapshot& s) { s.currently_rented = !s.currently_rented; },
      [](ListingSnapshot& s) { s.paid_rental.reset(); },
      [](ListingSnapshot& s) { s.paid_rental->extended_hours = "0.0"; },
      [](ListingSnapshot& s) { s.paid_rental->rental_id += 1; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    ListingSnapshot readback = expected;
    changes[i](readback);
    // Both argument orders are tried, so a member that is looked at on one side only would show
    // up. The printed index is the position in changes, counted from 0.
    EXPECT_FALSE(compare_listing_snapshots(expected, readback)) << i;
    EXPECT_FALSE(compare_listing_snapshots(readback, expected)) << i;
  }
}

TEST(ListingAuthorityRebuild, ReproducesThePreparedAuthority) {
  for (const auto& [op, snapshot] :
       {std::pair{price_operation(), sample_snapshot()}, std::pair{price_operation(), rented_snapshot()},
        std::pair{settings_operation(), sample_snapshot()},
        std::pair{combined_operation(), sample_snapshot()}}) {
    // The rebuild gets no expiry and sets authority_until to 1, so the stored authority must be
    // made with 1 for the two to compare equal.
    const auto stored = authority_for(op, snapshot, 1);
    // From the stored parts, as a reply repeats them.
    const Json value = listing_authority_to_value(stored);
    auto rebuilt = rebuild_listing_authority(value["operation"], value["before_snapshot"]);
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_EQ(*rebuilt, stored);
    EXPECT_EQ(rebuilt->authority_until, 1u);
    EXPECT_EQ(rebuilt->paid_rental_fingerprint_digest.has_value(),
              snapshot.paid_rental.has_value());
    // Digests computed independently of the rebuild.
    EXPECT_EQ(rebuilt->before_snapshot_digest, listing_snapshot_digest(snapshot).value());
    const PreparedListingChange change{op, 42};
    EXPECT_EQ(rebuilt->item_digest, provider_item_digest(change).value());
    EXPECT_EQ(rebuilt->body_digest, mrr_body_digest(change).value());
  }
}

// Callers of the rebuild see a single kind. A price of "1.", which gives Decimal when the
// operation is checked directly, comes back here as Mismatch, and so does null in place of a
// record.
TEST(ListingAuthorityRebuild, EveryFailureIsTheInvalidRecordKind) {
  const Json op = listing_operation_to_value(price_operation());
  const Json snapshot = listing_snapshot_to_value(sample_snapshot());
  const Json rented = listing_snapshot_to_value(rented_snapshot());
  Json bad_price = op;
  bad_price["price"] = "1.";
  Json other_unit = op;
  other_unit["unit"] = "gh";
  Json zero_rig = snapshot;
  zero_rig["rig_id"] = 0;
  Json long_min = snapshot;
  long_min["min_hours"] = 10;
  long_min["max_hours"] = 20;
  Json only_max = listing_operation_to_value(settings_operation());
  // Replaces the whole changes object, leaving a maximum of 5 as the only setting. Against
  // long_min, whose minimum is 10, that is refused.
  only_max["changes"] = {{"max_hours", 5}};
  const std::pair<Json, Json> cases[] = {
      {nullptr, snapshot},
      {op, nullptr},
      {bad_price, snapshot},
      {other_unit, snapshot},
      {op, zero_rig},
      {listing_operation_to_value(settings_operation()), rented},
      {only_max, long_min},
      {Json::object(), snapshot},
  };
  for (const auto& [operation, before] : cases) {
    auto rebuilt = rebuild_listing_authority(operation, before);
    ASSERT_FALSE(rebuilt.ok()) << operation.dump() << " " << before.dump();
    EXPECT_EQ(rebuilt.error(), PricingFailure::Mismatch);
  }
  // The same operation succeeds on the unmodified sample, which shows that the longer minimum
  // caused the refusal above and not the operation itself.
  EXPECT_TRUE(rebuild_listing_authority(only_max, snapshot).ok());
}

}  // namespace
}  // namespace bw::testing_listing
