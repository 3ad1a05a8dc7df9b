// Economics receipts: the reply check against the pending record, member
// by member. Mutated replies are signed again with the test service key so
// that each case meets one rule.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "core/economics/economics_receipt.h"
#include "core/protocol/service_identity.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "testing/test_keys.h"
#include "testing/clock_allowance.h"

namespace bw {
namespace {

using econ_test::kNow;
using econ_test::receipt_for;
using econ_test::verify_reply;

// ASSERT_FALSE leaves this helper alone, not the calling test, so an accepted reply is reported
// with its case name, error() is not read from a success, and the caller goes on to its next case.
void expect_refused(const CoreResult<VerifiedEconomicsReply>& result, CoreError kind,
                    const std::string& what) {
  ASSERT_FALSE(result.ok()) << what;
  EXPECT_EQ(result.error(), kind) << what;
}

// GoogleTest builds a new fixture for every test, and the records are const, so a test changes the
// receipts it makes from them and not the records themselves. The three records cover the reply
// shapes: a get, a put on an existing head, and a put with nothing before it.
class EconExchangeReceipt : public ::testing::Test {
 protected:
  const PendingEconomics get_ = econ_test::get_record();
  // The default put expects head revision 4 and kHeadReference, as the payload test at the end
  // reads back, so the revision it must create is 5.
  const PendingEconomics put_ = econ_test::put_record();
  // Expected revision 0 goes together with an empty reference; the revision this put creates is 1.
  const PendingEconomics first_put_ = econ_test::put_record(0, std::nullopt);
};

// Calls verify_economics_reply directly instead of through verify_reply, because the test needs
// the exact bytes it handed in to compare them with those kept in the result.
TEST_F(EconExchangeReceipt, AnswersToGetAndPutAreAccepted) {
  for (const PendingEconomics* pending : {&get_, &put_, &first_put_}) {
    const std::string bytes =
        econ_test::bytes_of_reply(econ_test::service_signed(receipt_for(*pending)));
    auto verified =
        verify_economics_reply(*pending, bytes, econ_test::service_keys(), kServiceIssuer, kNow);
    ASSERT_TRUE(verified.ok()) << pending_economics_operation(*pending);
    // The verified reply keeps the received bytes as they came, not a new encoding of the parsed
    // JSON.
    EXPECT_EQ(verified->reply_bytes, bytes);
    // Comparing the address picks out the get record: a get is answered with "current", both puts
    // with "updated".
    EXPECT_EQ(verified->reply["decision"],
              pending == &get_ ? Json("current") : Json("updated"));
  }
  // A get may also be answered with "there is no head"; the same answer to a put is refused in
  // HeadMembersOfMissingAndCurrent.
  EXPECT_TRUE(verify_reply(get_, econ_test::missing_receipt_for(get_)).ok());
}

// The error kind shows which stage refused: TooLarge for length, Encoding for the JSON text,
// Signature for key and signature, Invalid for members and rules. A change in the order of the
// stages can therefore break a case even when the reply is still refused.
TEST_F(EconExchangeReceipt, FramingSignatureAndMemberSet) {
  const Json good = econ_test::service_signed(receipt_for(get_));
  std::string padded = econ_test::bytes_of_reply(good);
  // Spaces after the closing brace keep the JSON and its signature valid, so length is the one
  // thing wrong at 65,537 bytes.
  padded.resize(65'537, ' ');
  expect_refused(
      verify_economics_reply(get_, padded, econ_test::service_keys(), kServiceIssuer, kNow),
      core_error::TooLarge, "65,537 bytes");
  // One byte less gives 65,536, the largest accepted length. It also shows that trailing spaces do
  // not disturb the signature check, which works on the parsed value.
  padded.pop_back();
  EXPECT_TRUE(
      verify_economics_reply(get_, padded, econ_test::service_keys(), kServiceIssuer, kNow).ok());

  // This text has no signature at all, yet the answer is Encoding: repeated members are refused
  // while parsing, before a key is looked up.
  expect_refused(
      verify_economics_reply(get_, "{\"a\":1,\"a\":2}", econ_test::service_keys(), kServiceIssuer,
                             kNow),
      core_error::Encoding, "duplicate member");

  // A key id of the wrong JSON type is Invalid, while a well-formed id that is not in the key set,
  // as in the next case, is Signature.
  Json numeric_key = receipt_for(get_);
  numeric_key["signing_key_id"] = 1;
  expect_refused(verify_reply(get_, numeric_key), core_error::Invalid, "numeric key id");
  Json unknown_key = receipt_for(get_);
  unknown_key["signing_key_id"] = "brackenway-ed25519-v0";
  expect_refused(verify_reply(get_, unknown_key), core_error::Signature, "unknown key id");
  // An empty key set gives the same error as an unknown id, even for a reply that is otherwise
  // good.
  expect_refused(verify_economics_reply(get_, econ_test::bytes_of_reply(good), TrustedKeySet{},
                                        kServiceIssuer, kNow),
                 core_error::Signature, "no keys");

  // Changes the signed value and sends it without signing again. Generation 4 also differs from
  // the 3 in the record, so getting Signature and not Invalid shows that the signature is checked
  // before the echoes.
  Json unsigned_change = good;
  unsigned_change["generation"] = 4;
  expect_refused(verify_economics_reply(get_, econ_test::bytes_of_reply(unsigned_change),
                                        econ_test::service_keys(), kServiceIssuer, kNow),
                 core_error::Signature, "changed after signing");

  // A get receipt has 32 members and a put receipt 34, the two previous_ members making the
  // difference. Adding one of them to a get is refused even with a null value, because presence
  // counts and not content.
  Json get_with_previous = receipt_for(get_);
  get_with_previous["previous_revision"] = nullptr;
  expect_refused(verify_reply(get_, get_with_previous), core_error::Invalid, "get with 33");
  Json put_without_previous = receipt_for(put_);
  put_without_previous.erase("previous_economics_reference");
  expect_refused(verify_reply(put_, put_without_previous), core_error::Invalid, "put with 33");
  Json put_extra = receipt_for(put_);
  put_extra["note"] = "x";
  expect_refused(verify_reply(put_, put_extra), core_error::Invalid, "put with 35");
  // The provider inside the identity follows the same lower-case spelling as the binding, so a
  // change of case is enough for a refusal.
  Json bad_identity = receipt_for(get_);
  bad_identity["version_identity"]["provider"] = "MiningRigRentals";
  expect_refused(verify_reply(get_, bad_identity), core_error::Invalid, "identity rule");
  // "0.030" has the value of "0.03", but a trailing zero is outside the canonical amount grammar,
  // so equal value does not help.
  Json bad_amount = receipt_for(get_);
  bad_amount["effective_economics"]["fee_fraction"] = "0.030";
  expect_refused(verify_reply(get_, bad_amount), core_error::Invalid, "amount grammar");
}

// Covers the members that are either fixed by the protocol or copied from the request. The put
// record is used for the table, which is why the get's typ, purpose and "current" decision count
// as wrong values there.
TEST_F(EconExchangeReceipt, FixedValuesAndEchoes) {
  struct Case {
    const char* member;
    Json value;
  };
  // Many values are near misses, so that a loose comparison would let them through: rig 123457
  // against 123456, generation 2 against 3, proof-8 against proof-9, and a provider without its
  // last letter.
  const std::vector<Case> cases = {
      {"schema_version", 3},
      {"protocol", "velmorant.brackenway.owner-economics/v2"},
      {"typ", kEconomicsGetTyp},
      {"issuer", "https://velmorant.com"},
      {"audience", "velmorant-brackenway-mobile"},
      {"product_id", "cobalt_windmill"},
      {"account_id", "account-18"},
      {"client_id", "client-desktop-2"},
      {"session_id", "ffffffffffffffffffffffffffffffff"},
      {"activation_epoch", 8},
      {"startup_nonce", "startup-nonce-2"},
      {"request_id", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYY"},
      {"purpose", kEconomicsGetPurpose},
      {"provider", "miningrigrental"},
      {"rig_id", "123457"},
      {"grant_id", "grant-41"},
      {"generation", 2},
      {"proof_id", "proof-8"},
      {"decision", "current"},
  };
  for (const Case& c : cases) {
    // Starting from a new receipt keeps one wrong member per reply; a receipt shared by the cases
    // would collect the earlier changes and hide a rule that no longer works.
    Json reply = receipt_for(put_);
    reply[c.member] = c.value;
    expect_refused(verify_reply(put_, reply), core_error::Invalid, c.member);
  }
  // A get answered with the put's texts.
  Json get_as_put = receipt_for(get_);
  get_as_put["decision"] = "updated";
  expect_refused(verify_reply(get_, get_as_put), core_error::Invalid, "get updated");

  // One character of the intent, with a valid signature.
  Json intent = receipt_for(get_);
  std::string text = intent["request_intent"];
  // The swap guarantees a different character and keeps the text valid hex: '0' becomes '1', and
  // anything else becomes '0'.
  text[10] = text[10] == '0' ? '1' : '0';
  intent["request_intent"] = text;
  expect_refused(verify_reply(get_, intent), core_error::Invalid, "request_intent");

  // The key id must be printable text; a held key of such an id still fails here.
  Json tab_key = receipt_for(get_);
  tab_key["signing_key_id"] = "key\tid";
  const std::string bytes = econ_test::bytes_of_reply(econ_test::service_signed(tab_key));
  TrustedKeySet odd_keys(TrustedKeySet::Map{{"key\tid", testing::service_key().public_key()}});
  expect_refused(verify_economics_reply(get_, bytes, odd_keys, kServiceIssuer, kNow),
                 core_error::Invalid, "unprintable key id");
}

// The window is half open: issued_at may equal the present time, but expires_at must lie after it.
// The clock allowance for an issue time in the future is tested separately below the table.
TEST_F(EconExchangeReceipt, ValidityWindow) {
  struct Case {
    std::uint64_t issued_at;
    std::uint64_t expires_at;
    bool accepted;
  };
  // With now as N, the pair (N, N+1) passes and (N-100, N) fails, because a reply expiring at N is
  // already expired. The last row expires before it was issued.
  const std::vector<Case> cases = {
      {kNow, kNow + 1, true},       // issued now
      {kNow - 100, kNow + 1, true},
      {kNow - 100, kNow, false},    // expires now
      {kNow, kNow, false},
      {kNow - 10, kNow - 20, false},
  };
  for (const Case& c : cases) {
    Json reply = receipt_for(get_);
    reply["issued_at"] = c.issued_at;
    reply["expires_at"] = c.expires_at;
    auto result = verify_reply(get_, reply);
    EXPECT_EQ(result.ok(), c.accepted) << c.issued_at << " " << c.expires_at;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), core_error::Invalid);
    }
  }
  // The callback reports whether a reply issued "ahead" seconds after kNow is accepted. The expiry
  // stays fixed at kNow + 100, so issued_at is the value being moved.
  testing::expect_five_seconds_of_clock_allowance([&](std::uint64_t ahead) {
    Json reply = receipt_for(get_);
    reply["issued_at"] = kNow + ahead;
    reply["expires_at"] = kNow + 100;
    return verify_reply(get_, reply).ok();
  });
}

// The head members belong together: a "missing" answer may not carry a revision, and a "current"
// or "updated" answer may not leave one of the eight listed members null.
TEST_F(EconExchangeReceipt, HeadMembersOfMissingAndCurrent) {
  Json missing_with_revision = econ_test::missing_receipt_for(get_);
  missing_with_revision["revision"] = 5;
  expect_refused(verify_reply(get_, missing_with_revision), core_error::Invalid,
                 "missing with revision");

  for (const char* member : {"revision", "economics_reference", "owner_document_digest",
                             "effective_settings_digest", "commercial_policy_digest",
                             "version_identity", "owner_economics", "effective_economics"}) {
    Json current = receipt_for(get_);
    // Assigning nullptr stores a JSON null under the name and does not remove it, so the member
    // count stays right and the refusal does not come from the member set.
    current[member] = nullptr;
    expect_refused(verify_reply(get_, current), core_error::Invalid,
                   std::string("current without ") + member);
    Json put = receipt_for(put_);
    put[member] = nullptr;
    expect_refused(verify_reply(put_, put), core_error::Invalid,
                   std::string("put without ") + member);
  }
  // This form is accepted for a get, but a put that succeeded must have left a head behind.
  Json missing_on_put = econ_test::missing_receipt_for(put_);
  expect_refused(verify_reply(put_, missing_on_put), core_error::Invalid, "put missing");
}

// Checks that the parts of a head agree among themselves: the outer members with version_identity,
// the digests with what they cover, and the effective amounts with the owner's.
TEST_F(EconExchangeReceipt, HeadAgreesWithItsIdentityAndDigests) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    // True sends the changed head through seal_head before signing, so that stale digests are not
    // the reason for the refusal. It is false where the digest or reference itself is the change,
    // since that has to reach the check as altered.
    bool reseal;
  };
  // Power, electricity, fixed cost and minimum net must equal the owner's amounts, while the fee
  // and the provider minimum may be higher but not lower; the reply after the loop shows the
  // higher side.
  const std::vector<Case> cases = {
      {"identity account", [](Json& r) { r["version_identity"]["account_id"] = "account-18"; },
       true},
      {"identity rig", [](Json& r) { r["version_identity"]["rig_id"] = "99"; }, true},
      {"identity grant", [](Json& r) { r["version_identity"]["grant_id"] = "grant-1"; }, true},
      {"identity revision", [](Json& r) { r["revision"] = 6; }, true},
      {"identity policy",
       [](Json& r) { r["version_identity"]["commercial_policy_digest"] = std::string(64, 'd'); },
       true},
      {"owner digest", [](Json& r) { r["owner_document_digest"] = std::string(64, '0'); }, false},
      {"settings digest", [](Json& r) { r["effective_settings_digest"] = std::string(64, '0'); },
       false},
      {"reference", [](Json& r) { r["economics_reference"] = std::string(64, '0'); }, false},
      {"reference upper",
       [](Json& r) {
         std::string text = r["economics_reference"];
         // Digits pass through toupper unchanged, so this is the same hex value in other letters;
         // the reference must match as text, in lower case.
         for (char& ch : text) ch = static_cast<char>(std::toupper(ch));
         r["economics_reference"] = text;
       },
       false},
      {"power differs", [](Json& r) { r["effective_economics"]["power_watts"] = "1201"; }, true},
      {"electricity differs",
       [](Json& r) { r["effective_economics"]["electricity_usd_kwh"] = "0.11"; }, true},
      {"fixed differs", [](Json& r) { r["effective_economics"]["fixed_usd_day"] = "2"; }, true},
      {"net differs", [](Json& r) { r["effective_economics"]["min_net_usd_day"] = "6"; }, true},
      {"fee below", [](Json& r) { r["effective_economics"]["fee_fraction"] = "0.02"; }, true},
      {"provider minimum below",
       [](Json& r) { r["effective_economics"]["provider_minimum_btc"] = "0.0004"; }, true},
  };
  for (const Case& c : cases) {
    Json reply = receipt_for(get_);
    c.change(reply);
    // Sealing has to follow the change, or it would cover the old members.
    if (c.reseal) econ_test::seal_head(reply);
    expect_refused(verify_reply(get_, reply), core_error::Invalid, c.what);
  }
  // Effective amounts at or above the owner's, compared by value.
  Json higher = receipt_for(get_);
  higher["effective_economics"]["fee_fraction"] = "0.05";
  higher["effective_economics"]["provider_minimum_btc"] = "0.001";
  econ_test::seal_head(higher);
  EXPECT_TRUE(verify_reply(get_, higher).ok());
}

TEST_F(EconExchangeReceipt, MinimumRentalComparedByValue) {
  struct Case {
    const char* effective;
    bool accepted;
  };
  // Compared as text, "10" would sort before "9" and be refused. By value the limit is exact to
  // the last of twelve decimals: 8.999999999999 is one unit too low, 9 itself passes, and
  // 9.000000000001 is one unit above.
  for (const Case& c : {Case{"10", true}, Case{"9.5", true}, Case{"9", true},
                        Case{"8.75", false}, Case{"8.999999999999", false},
                        Case{"9.000000000001", true}}) {
    Json reply = receipt_for(get_);  // the owner's minimum rental is 9
    reply["effective_economics"]["minimum_rental_usd"] = c.effective;
    econ_test::seal_head(reply);
    auto result = verify_reply(get_, reply);
    EXPECT_EQ(result.ok(), c.accepted) << c.effective;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), core_error::Invalid) << c.effective;
    }
  }
}

// Starts from a good answer to the put and breaks its tie to this request in one place per case.
// The created head must be revision 4 + 1 = 5, name the expected head as its predecessor, hold the
// economics that were sent, and carry this request's creator members.
TEST_F(EconExchangeReceipt, PutMustBeTheSuccessorCreatedByThisRequest) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
  };
  const std::vector<Case> cases = {
      {"identity revision + 2",
       [](Json& r) {
         // Identity and outer revision move together, so they still agree with each other and the
         // refusal comes from the successor rule: 6 is not 4 + 1.
         r["version_identity"]["revision"] = 6;
         r["revision"] = 6;
       }},
      {"identity revision unchanged",
       [](Json& r) {
         // Revision 4 is the head the put expected to replace, so this answer describes no new
         // revision.
         r["version_identity"]["revision"] = 4;
         r["revision"] = 4;
       }},
      {"previous revision", [](Json& r) { r["previous_revision"] = 3; }},
      {"previous revision null", [](Json& r) { r["previous_revision"] = nullptr; }},
      {"previous reference",
       [](Json& r) { r["previous_economics_reference"] = std::string(64, 'b'); }},
      {"previous reference null", [](Json& r) { r["previous_economics_reference"] = nullptr; }},
      {"identity previous reference",
       [](Json& r) {
         r["version_identity"]["previous_economics_reference"] = std::string(64, 'b');
       }},
      {"owner economics",
       [](Json& r) {
         // Owner and effective amounts change together to keep them equal; what is wrong is that
         // the put sent "5" and the answer says "6".
         r["owner_economics"]["min_net_usd_day"] = "6";
         r["effective_economics"]["min_net_usd_day"] = "6";
       }},
      {"creator client", [](Json& r) { r["version_identity"]["creator_client_id"] = "c-2"; }},
      {"creator session",
       [](Json& r) {
         r["version_identity"]["creator_session_id"] = "ffffffffffffffffffffffffffffffff";
       }},
      {"creator epoch", [](Json& r) { r["version_identity"]["creator_activation_epoch"] = 8; }},
      {"creator generation",
       [](Json& r) { r["version_identity"]["creator_controller_generation"] = 4; }},
      {"creator proof", [](Json& r) { r["version_identity"]["creator_proof_id"] = "proof-8"; }},
      {"creator request id",
       [](Json& r) {
         r["version_identity"]["creator_request_id"] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYY";
       }},
      {"creator intent",
       [](Json& r) { r["version_identity"]["creator_request_intent"] = std::string(64, 'f'); }},
      {"creator issued at",
       [](Json& r) { r["version_identity"]["creator_request_issued_at"] = kNow - 1; }},
  };
  for (const Case& c : cases) {
    Json reply = receipt_for(put_);
    c.change(reply);
    // Every case is sealed, so the head is consistent in itself and a refusal has to come from
    // comparing it with the pending put.
    econ_test::seal_head(reply);
    expect_refused(verify_reply(put_, reply), core_error::Invalid, c.what);
  }
}

TEST_F(EconExchangeReceipt, FirstPutOnlyWithNullPreviousMembers) {
  EXPECT_TRUE(verify_reply(first_put_, receipt_for(first_put_)).ok());
  const Json first = receipt_for(first_put_);
  // The request says expected_revision 0, but the receipt expresses "nothing before" as null, and
  // the next case shows that 0 is not taken as the same thing.
  EXPECT_TRUE(first["previous_revision"].is_null());
  EXPECT_TRUE(first["previous_economics_reference"].is_null());
  EXPECT_EQ(first["version_identity"]["revision"], 1);

  Json zero_revision = first;
  zero_revision["previous_revision"] = 0;
  expect_refused(verify_reply(first_put_, zero_revision), core_error::Invalid,
                 "previous revision 0");
  Json with_reference = first;
  // previous_revision is still null here, so a single non-null member of the pair is enough for a
  // refusal.
  with_reference["previous_economics_reference"] = econ_test::kHeadReference;
  expect_refused(verify_reply(first_put_, with_reference), core_error::Invalid,
                 "previous reference");
  // A revision-2 identity needs a previous reference, which a first put has none of.
  Json second = first;
  // Both revisions and the identity's previous reference are set to fit one another and then
  // sealed, which leaves a well-formed second revision that simply does not answer a first put.
  second["version_identity"]["revision"] = 2;
  second["version_identity"]["previous_economics_reference"] = econ_test::kHeadReference;
  second["revision"] = 2;
  econ_test::seal_head(second);
  expect_refused(verify_reply(first_put_, second), core_error::Invalid, "revision 2");
}

// read_receipt takes a receipt as an object or as a plain array of values. The array has no names,
// so its order is part of the format, and a field moved in the reader breaks this list.
TEST_F(EconExchangeReceipt, ReceiptReaderAndPutPayload) {
  const Json object = receipt_for(put_);
  auto from_object = read_receipt(object);
  ASSERT_TRUE(from_object);
  Json array = Json::array();
  for (const char* name :
       {"schema_version", "protocol", "typ", "issuer", "audience", "product_id", "account_id",
        "client_id", "session_id", "activation_epoch", "startup_nonce", "request_id",
        "request_intent", "issued_at", "expires_at", "signing_key_id", "purpose", "provider",
        "rig_id", "grant_id", "generation", "proof_id", "decision", "revision",
        "economics_reference", "owner_document_digest", "effective_settings_digest",
        "commercial_policy_digest", "version_identity", "owner_economics", "effective_economics",
        "previous_revision", "previous_economics_reference", "signature"}) {
    // at() fails on a name the receipt lacks, so a renamed member stops the test here instead of
    // putting a null in the array.
    array.push_back(object.at(name));
  }
  auto from_array = read_receipt(array);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->version_identity, from_object->version_identity);
  EXPECT_EQ(from_array->previous_revision, std::optional<std::uint64_t>(4));
  // This check gets the typed receipt, without reply bytes or keys, so it covers the receipt rules
  // and not the signature.
  EXPECT_TRUE(check_economics_receipt(*from_array, put_, kServiceIssuer, kNow).ok());
  // Dropping the last value leaves 33, and the reader refuses the array instead of filling in a
  // default signature.
  array.erase(array.size() - 1);
  EXPECT_FALSE(read_receipt(array));

  // Asking a get record for its put payload is an Invalid error, not an empty payload.
  auto on_get = pending_put_payload(get_);
  ASSERT_FALSE(on_get.ok());
  EXPECT_EQ(on_get.error(), core_error::Invalid);
  auto on_put = pending_put_payload(put_);
  ASSERT_TRUE(on_put.ok());
  EXPECT_EQ(on_put->expected_revision, 4U);
  EXPECT_EQ(on_put->expected_economics_reference, econ_test::kHeadReference);
}

}  // namespace
}  // namespace bw
