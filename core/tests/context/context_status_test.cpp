/*
 * Tests asking for the status of a saved collect and verifying the signed answer. The helpers
 * build a saved record, a request made from it, and a "running" reply bound to both; tests alter
 * that reply, sign it again and pass the text to verify(). Scripted randomness makes separately
 * built records and requests come out equal, so the helpers can rebuild them instead of sharing
 * state. Observed replies carry a second signed reply inside, so those tests tell the inner
 * signature from the outer one.
 */
#include "core/context/context_status.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/context/context_collect.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/tests/context/context_fixture.h"
#include "core/tests/context/observation_fixture.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

using context_test::kChallengeIssuedAt;
using context_test::kIssuer;
using context_test::signer;
using context_test::trusted_keys;
using context_test::valid_challenge;

// Ten seconds after the challenge was issued, which leaves 20 seconds before its dispatch deadline
// at + 30.
constexpr std::uint64_t kStatusNow = kChallengeIssuedAt + 10;

// A new scripted source on each call starts from the same bytes, so two calls give equal records.
// The digest comparisons below depend on that.
Saved saved_record() {
  testing::ScriptedRandom random;
  return build_context_collect_request(signer(), kChallengeIssuedAt + 2, valid_challenge(),
                                       context_test::delegated_requests(), random)
      .value()
      .saved;
}

// Repeatable for the same reason as saved_record(): the id written into a reply and the id in the
// request that verify() builds are the same.
ContextStatusRequest status_request() {
  testing::ScriptedRandom random;
  return sign_context_status_request(signer(), kStatusNow, saved_record(), kIssuer, random).value();
}

// A "running" reply to the request of status_request(), as a value tree.
Json running_reply() {
  // The result has no signature yet; signed_text() adds it once the caller has finished changing
  // members.
  const Saved saved = saved_record();
  const auto request = status_request();
  Json v = Json::object();
  v["typ"] = kContextStatusTyp;
  v["schema_version"] = 2;
  v["issuer"] = kIssuer;
  v["audience"] = kServiceAudience;
  v["product_id"] = kServiceProductId;
  v["account_id"] = saved.challenge.account_id;
  v["session_id"] = saved.challenge.session_id;
  v["activation_epoch"] = saved.challenge.activation_epoch;
  v["request_id"] = request.request_id;
  v["issued_at"] = kStatusNow;
  v["expires_at"] = kStatusNow + 30;
  v["signing_key_id"] = testing::kServiceKeyId;
  v["purpose"] = kContextStatusPurpose;
  v["challenge_id"] = saved.challenge.challenge_id;
  v["state"] = "running";
  v["collect_request_id"] = saved.collect_request_id;
  v["collect_intent"] = saved.collect_intent;
  v["dispatch_deadline"] = saved.challenge.dispatch_deadline;
  v["authority_restored"] = false;
  return v;
}

std::string signed_text(Json v) {
  v["signature"] = "";
  // Absent optional members are signed as null.
  Json for_signing = v;
  // Just the absent names are filled in, so a value set by a test is what gets signed.
  for (const char* name : {"collect_request_id", "terminal_result", "terminal_http_status"}) {
    if (!for_signing.contains(name)) for_signing[name] = nullptr;
  }
  // Two trees are in play: the signature is made over the one with nulls, while the text sent
  // comes from `v`, where the optional members stay absent. Verification must therefore treat an
  // absent member as null.
  v["signature"] = testing::service_signature_text(canonical_signing_bytes(for_signing).value());
  return compact_json(v).value();
}

ContextResult<VerifiedContextStatus> verify(const std::string& text, std::uint64_t now = kStatusNow) {
  return verify_context_status_reply(status_request(), text, trusted_keys(), now, kIssuer);
}

TEST(ContextStatusRequest, SignsTheEnvelopeForTheSavedChallenge) {
  const auto request = status_request();
  EXPECT_EQ(request.request_id, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");
  EXPECT_EQ(request.issued_at, kStatusNow);
  const std::string prefix =
      R"({"schema_version":2,"session_id":"0123456789abcdef0123456789abcdef","activation_epoch":7,)"
      R"("operation":"context_status","request_id":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX",)"
      R"("issued_at":1700000010,"payload":{"challenge_id":")" + std::string(64, 'e') +
      R"("},"signature":")";
  // The comparison stops at the opening quote of the signature, so the signature's own value is
  // not checked here.
  EXPECT_EQ(request.body.view().substr(0, prefix.size()), prefix);

  // Another installation's record is refused before any random byte is drawn.
  Saved other = saved_record();
  other.installation_id = std::string(64, 'f');
  testing::ScriptedRandom random;
  EXPECT_EQ(sign_context_status_request(signer(), kStatusNow, other, kIssuer, random).error(), ContextFailure::Binding);
  Saved tampered = saved_record();
  // Moving the collect time by one second leaves the record at odds with its signature, which is
  // reported as such and not as a binding error.
  tampered.collect_issued_at += 1;
  EXPECT_EQ(sign_context_status_request(signer(), kStatusNow, tampered, kIssuer, random).error(),
            ContextFailure::Signature);
  // Both refused calls shared this source, so zero calls covers the two of them.
  EXPECT_EQ(random.calls(), 0U);
  testing::FailingRandom failing;
  EXPECT_EQ(sign_context_status_request(signer(), kStatusNow, saved_record(), kIssuer, failing).error(),
            ContextFailure::NoEntropy);
}

TEST(ContextStatusReply, AcceptsEachStateWithItsCompanions) {
  auto verified = verify(signed_text(running_reply()));
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->outcome.kind, ContextStatusKind::Running);
  EXPECT_EQ(verified->saved_digest, saved_collect_digest(saved_record()).value());
  EXPECT_TRUE(saved_collect_digest_matches(*verified, saved_record()));

  Json ready = running_reply();
  ready["state"] = "ready";
  // In the ready state no collect is named: the id is absent and the intent is empty. The two go
  // together, and the mutation table refuses either one without the other.
  ready.erase("collect_request_id");
  ready["collect_intent"] = "";
  EXPECT_EQ(verify(signed_text(ready))->outcome.kind, ContextStatusKind::Ready);

  Json failed = running_reply();
  failed["state"] = "failed";
  failed["terminal_result"] = Json{{"detail", "provider_timeout"}};
  failed["terminal_http_status"] = 599;
  auto f = verify(signed_text(failed));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->outcome.kind, ContextStatusKind::Failed);
  // The outcome is moved out here, so its kind has to be read first.
  EXPECT_EQ(take_context_status_outcome(std::move(*f)).detail, "provider_timeout");

  Json expired = running_reply();
  expired["state"] = "expired_unknown";
  // The issue time equals the dispatch deadline, the earliest moment at which this state is
  // accepted; one second sooner is refused in the table below. The clock passed to verify() moves
  // along with it, or the reply would be dated too far ahead.
  expired["issued_at"] = kChallengeIssuedAt + 30;
  expired["expires_at"] = kChallengeIssuedAt + 40;
  EXPECT_EQ(verify(signed_text(expired), kChallengeIssuedAt + 30)->outcome.kind,
            ContextStatusKind::ExpiredUnknown);
}

// One member changed and the reply signed again with the service key.
TEST(ContextStatusReply, RefusesOneMemberMutationsResigned) {
  struct Case {
    const char* what;
    std::function<void(Json&)> mutate;
    // Holds the integer value of the expected ContextFailure, so renumbering that enum would break
    // this table.
    int kind;  // -1: accepted
    std::uint64_t now = kStatusNow;
  };
  // Rows without a time of their own use kStatusNow, which is also when the request was issued.
  // Changed rows are signed again, so an unknown key id fails on the key and not on a stale
  // signature. The unchanged reply lives 30 seconds, the longest accepted; the row with 31 is
  // refused.
  const Case cases[] = {
      {"schema 1", [](Json& v) { v["schema_version"] = 1; }, 5},
      {"issuer case", [](Json& v) { v["issuer"] = "https://Brackenway.example/"; }, 5},
      {"epoch 0", [](Json& v) { v["activation_epoch"] = 0; }, 5},
      {"expires = issued", [](Json& v) { v["expires_at"] = v["issued_at"]; }, 5},
      {"account blank", [](Json& v) { v["account_id"] = "a b"; }, 5},
      {"unknown key id", [](Json& v) { v["signing_key_id"] = "brackenway-ed25519-v2"; }, 3},
      {"typ", [](Json& v) { v["typ"] = "brackenway_context_challenge"; }, 4},
      {"purpose", [](Json& v) { v["purpose"] = "provider_context_challenge_only"; }, 4},
      {"authority restored", [](Json& v) { v["authority_restored"] = true; }, 4},
      {"account", [](Json& v) { v["account_id"] = "other"; }, 4},
      {"request id", [](Json& v) { v["request_id"] = "GBkaGxwdHh8gISIjJCUmJygpKissLS4v"; }, 4},
      {"challenge id", [](Json& v) { v["challenge_id"] = std::string(64, 'f'); }, 4},
      {"deadline", [](Json& v) { v["dispatch_deadline"] = kChallengeIssuedAt + 29; }, 4},
      {"issued request-5",
       [](Json& v) {
         // Five seconds before the request is the earliest issue time accepted. The expiry is
         // pulled in so that the life is 25 seconds; left at + 30 it would be 35, and the lifetime
         // limit would refuse it.
         v["issued_at"] = kStatusNow - 5;
         v["expires_at"] = kStatusNow + 20;
       },
       -1},
      {"issued request-6",
       [](Json& v) {
         // The life is 26 seconds, still within the limit, so the issue time is the sole reason
         // for refusal.
         v["issued_at"] = kStatusNow - 6;
         v["expires_at"] = kStatusNow + 20;
       },
       4},
      {"issued now+5",
       [](Json& v) {
         // The service's clock may run up to 5 seconds ahead of ours; the next case goes to 6.
         v["issued_at"] = kStatusNow + 5;
         v["expires_at"] = kStatusNow + 20;
       },
       -1},
      {"issued now+6",
       [](Json& v) {
         v["issued_at"] = kStatusNow + 6;
         v["expires_at"] = kStatusNow + 20;
       },
       4},
      {"expires now",
       [](Json& v) {
         // An expiry equal to the current time already counts as expired. The issue time of 3
         // seconds earlier is within tolerance and leaves a positive life.
         v["issued_at"] = kStatusNow - 3;
         v["expires_at"] = kStatusNow;
       },
       4},
      {"expires issued+31", [](Json& v) { v["expires_at"] = kStatusNow + 31; }, 4},
      {"intent without id", [](Json& v) { v.erase("collect_request_id"); }, 4},
      {"id without intent", [](Json& v) { v["collect_intent"] = ""; }, 4},
      {"other intent", [](Json& v) { v["collect_intent"] = std::string(64, '0'); }, 4},
      {"state case", [](Json& v) { v["state"] = "Running"; }, 5},
      {"state empty", [](Json& v) { v["state"] = ""; }, 5},
      {"running with status", [](Json& v) { v["terminal_http_status"] = 200; }, 5},
      {"running at deadline",
       [](Json& v) {
         // The clock is moved to the deadline too, so the reply is current and the refusal comes
         // from the state: running is no longer accepted once the issue time reaches the deadline.
         v["issued_at"] = kChallengeIssuedAt + 30;
         v["expires_at"] = kChallengeIssuedAt + 40;
       },
       5, kChallengeIssuedAt + 30},
      {"expired before deadline",
       [](Json& v) {
         // The mirror of the case above: one second before the deadline, the collect cannot yet be
         // reported as expired.
         v["state"] = "expired_unknown";
         v["issued_at"] = kChallengeIssuedAt + 29;
         v["expires_at"] = kChallengeIssuedAt + 40;
       },
       5, kChallengeIssuedAt + 29},
      {"ready with collect", [](Json& v) { v["state"] = "ready"; }, 5},
      {"failed 399",
       [](Json& v) {
         v["state"] = "failed";
         v["terminal_result"] = Json{{"detail", "x"}};
         // The lowest status accepted for a failure is 400, so this case and the next pin that
         // edge.
         v["terminal_http_status"] = 399;
       },
       5},
      {"failed 400",
       [](Json& v) {
         v["state"] = "failed";
         v["terminal_result"] = Json{{"detail", "x"}};
         v["terminal_http_status"] = 400;
       },
       -1},
      {"failed detail slash",
       [](Json& v) {
         v["state"] = "failed";
         v["terminal_result"] = Json{{"detail", "a/b"}};
         v["terminal_http_status"] = 500;
       },
       5},
      {"failed detail screened",
       [](Json& v) {
         v["state"] = "failed";
         // This detail uses the same kinds of characters as the accepted "provider_timeout", so
         // its content is what refuses it, not its form.
         v["terminal_result"] = Json{{"detail", "bad_api_key"}};
         v["terminal_http_status"] = 500;
       },
       5},
      {"failed empty detail",
       [](Json& v) {
         v["state"] = "failed";
         v["terminal_result"] = Json{{"detail", ""}};
         v["terminal_http_status"] = 500;
       },
       5},
      {"observed with failure form",
       [](Json& v) {
         v["state"] = "observed";
         // The status is the right one for an observed reply, but the result has the form of a
         // failure.
         v["terminal_result"] = Json{{"detail", "x"}};
         v["terminal_http_status"] = 200;
       },
       5},
  };
  for (const auto& c : cases) {
    Json v = running_reply();
    c.mutate(v);
    auto result = verify(signed_text(v), c.now);
    if (c.kind < 0) {
      EXPECT_TRUE(result.ok()) << c.what;
    } else {
      // A wrongly accepted reply ends the whole test here, since there would be no error to read
      // on the next line.
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(static_cast<int>(result.error()), c.kind) << c.what;
    }
  }
}

TEST(ContextStatusReply, ReadingSizeAndSignature) {
  const std::string text = signed_text(running_reply());
  // Blanks after the value are allowed, so they can pad the text to exactly the size limit. One
  // more blank exceeds it, and anything but blanks after the value is refused at any size.
  std::string at_limit = text + std::string(kMaxContextReplyBytes - text.size(), ' ');
  EXPECT_TRUE(verify(at_limit));
  EXPECT_EQ(verify(at_limit + " ").error(), ContextFailure::Malformed);
  EXPECT_EQ(verify(text + "{}").error(), ContextFailure::Malformed);

  // Null and missing optional members read and verify alike.
  Json with_nulls = parse_strict_json(text).value();
  with_nulls["terminal_result"] = nullptr;
  with_nulls["terminal_http_status"] = nullptr;
  EXPECT_TRUE(verify(compact_json(with_nulls).value()));
  // The two texts differ, but the records read from them must be equal: null and absent both
  // become an empty optional.
  EXPECT_EQ(*deserialize_status_reply(compact_json(with_nulls).value()),
            *deserialize_status_reply(text));

  Json changed = parse_strict_json(text).value();
  // Signed again, the same change is refused as a mismatch with the saved record, as the "other
  // intent" row shows. Unsigned, it reports the signature, so the signature is checked before the
  // binding.
  changed["collect_intent"] = std::string(64, '0');  // not signed again
  EXPECT_EQ(verify(compact_json(changed).value()).error(), ContextFailure::Signature);
  Json padded = parse_strict_json(text).value();
  padded["signature"] = padded["signature"].get<std::string>() + "=";
  EXPECT_EQ(verify(compact_json(padded).value()).error(), ContextFailure::Signature);
  EXPECT_EQ(verify_context_status_reply(status_request(), text, TrustedKeySet{}, kStatusNow, kIssuer).error(),
            ContextFailure::Signature);

  for (const char* bad : {R"({"typ":"x"})", "[]", "\"text\""}) {
    EXPECT_EQ(verify(bad).error(), ContextFailure::Malformed) << bad;
  }
  Json unknown = parse_strict_json(text).value();
  unknown["scope"] = 1;
  EXPECT_FALSE(deserialize_status_reply(compact_json(unknown).value()));
  Json wide = parse_strict_json(text).value();
  // The value is 2^16, one past the 16-bit range; a narrowing read would turn it into 0.
  wide["terminal_http_status"] = 65536;
  EXPECT_FALSE(deserialize_status_reply(compact_json(wide).value()));
}

// An "observed" reply carrying `context_reply` (in its value form).
Json observed_reply(const ObservationReply& context_reply) {
  Json v = running_reply();
  v["state"] = "observed";
  v["terminal_result"] = observation_reply_to_value(context_reply);
  v["terminal_http_status"] = 200;
  return v;
}

TEST(ContextStatusReply, ObservedCarriesTheCheckedContextReply) {
  const ObservationReply context_reply = context_test::valid_reply(saved_record());
  const std::string text = signed_text(observed_reply(context_reply));
  auto verified = verify(text);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->outcome.kind, ContextStatusKind::Observed);
  EXPECT_EQ(verified->outcome.context_reply, context_reply);
  // Taking the outcome moves it out of `verified`, so this comparison comes last.
  EXPECT_EQ(take_context_status_outcome(std::move(*verified)).context_reply, context_reply);

  // The embedded reply in its array form is signed as its value form, so it
  // verifies alike.
  Json as_array = parse_strict_json(text).value();
  // The outer signature is kept from the original text and not made again, so the array must be
  // turned back into the object form before the signature is checked.
  as_array["terminal_result"] =
      context_test::observation_reply_as_array(as_array["terminal_result"]);
  auto from_array = verify(compact_json(as_array).value());
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->outcome.context_reply, context_reply);

  // A context reply with a member missing is neither form of the result.
  Json incomplete = observed_reply(context_reply);
  // The outer reply is validly signed, yet the error is Malformed: the result can be read neither
  // as a context reply nor as a failure detail, so reading stops before the later checks.
  incomplete["terminal_result"].erase("context");
  EXPECT_EQ(verify(signed_text(incomplete)).error(), ContextFailure::Malformed);
}

// The outer reply is signed afresh in each of these cases, so a refusal comes from the inner reply
// or from how the outer members fit together.
TEST(ContextStatusReply, ObservedRefusesWhatTheObservationCheckRefuses) {
  const Saved saved = saved_record();
  struct Case {
    const char* what;
    std::function<void(ObservationReply&)> mutate;
    // Whether the inner reply is signed again after the change. Without it, the inner signature is
    // what must refuse, even though the outer one is valid.
    bool reseal;
    int kind;
  };
  const Case cases[] = {
      {"inner schema", [](ObservationReply& r) { r.schema_version = 3; }, true, 5},
      {"inner unsigned change", [](ObservationReply& r) { r.context_id = std::string(64, 'b'); },
       false, 3},
      {"inner other grant", [](ObservationReply& r) { r.grant_id = std::string(32, 'c'); }, true, 6},
      {"inner context expired",
       [](ObservationReply& r) { r.expires_at = context_test::kContextStartedAt + 121; }, true, 6},
  };
  for (const auto& c : cases) {
    // A new inner reply for each case, sealed after the mutation so that its signature covers the
    // changed member.
    ObservationReply inner = context_test::valid_reply(saved);
    c.mutate(inner);
    if (c.reseal) context_test::seal(inner);
    auto result = verify(signed_text(observed_reply(inner)));
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(static_cast<int>(result.error()), c.kind) << c.what;
  }
  Json status_201 = observed_reply(context_test::valid_reply(saved));
  // An observed reply needs status 200; another success status is not accepted in its place.
  status_201["terminal_http_status"] = 201;
  EXPECT_EQ(verify(signed_text(status_201)).error(), ContextFailure::Invalid);
  Json no_collect = observed_reply(context_test::valid_reply(saved));
  // The id and the intent are removed together, so the rule that pairs them is kept. The refusal
  // then shows that an observed state must name its collect, while a ready one must not.
  no_collect.erase("collect_request_id");
  no_collect["collect_intent"] = "";
  EXPECT_EQ(verify(signed_text(no_collect)).error(), ContextFailure::Invalid);
}

}  // namespace
}  // namespace bw
