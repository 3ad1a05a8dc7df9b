/*
 * Exercises reading, verifying and checking a signed context reply, from the whole body text down
 * to single listing and contract records. The reply tests start from a valid reply to a saved
 * collect, change something and expect a given failure. They use decode_observation_reply for
 * size, shape and current time, and check_observation_reply for signature and content. The
 * document and record tests skip signing and call the validators on plain structures. An accepted
 * value often stands beside its refused neighbour, which fixes the exact limit.
 */
#include "core/context/observation_reply.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/context/context_records_check.h"
#include "core/json/strict_json.h"
#include "core/tests/context/observation_fixture.h"

namespace bw::context_test {
namespace {

constexpr std::uint64_t kReplyNow = kReplyIssuedAt + 1;

std::string body_of(const ObservationReply& r) {
  return compact_json(observation_reply_to_value(r)).value();
}

// Folds success and failure into one int so that a table can hold both: -1 means accepted, other
// values are the numeric ContextFailure. Renumbering that enum would break the tables.
int kind_of(const ContextStatus& s) { return s ? -1 : static_cast<int>(s.error()); }

TEST(ObservationReply, AcceptsTheSignedReplyInBothForms) {
  const auto pending = pending_collect();
  const ObservationReply reply = valid_reply(pending.saved);
  auto decoded = decode_observation_reply(pending, body_of(reply), trusted_keys(), kReplyNow, kIssuer);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, reply);

  // The array form in declaration order reads (and so verifies) alike.
  const Json array = observation_reply_as_array(observation_reply_to_value(reply));
  // The signature was made over the canonical object form, so it can only verify here if it is
  // checked against a form rebuilt from the decoded reply, not against the received bytes.
  auto from_array = decode_observation_reply(pending, compact_json(array).value(), trusted_keys(), kReplyNow, kIssuer);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, reply);
}

TEST(ObservationReply, SizeLimitAndReading) {
  const auto pending = pending_collect();
  const std::string body = body_of(valid_reply(pending.saved));
  auto decode = [&](const std::string& text) {
    return decode_observation_reply(pending, text, trusted_keys(), kReplyNow, kIssuer);
  };
  // Trailing blanks are legal JSON whitespace and count towards the limit, so this body is exactly
  // kMaxContextReplyBytes long and one more blank is too many. The subtraction needs a body no
  // longer than the limit, or the unsigned difference would wrap.
  const std::string at_limit = body + std::string(kMaxContextReplyBytes - body.size(), ' ');
  EXPECT_TRUE(decode(at_limit));
  EXPECT_EQ(decode(at_limit + " ").error(), ContextFailure::Malformed);
  EXPECT_EQ(decode(body + "x").error(), ContextFailure::Malformed);

  // The variants below are not coerced or tolerated: a member may not be absent, unknown, null or
  // spelled in another case, and the text "2" is not the number 2.
  const Json good = parse_strict_json(body).value();
  Json missing = good;
  missing.erase("context_id");
  Json extra = good;
  extra["detail"] = "x";
  Json null_member = good;
  null_member["context_id"] = nullptr;
  Json text_number = good;
  text_number["schema_version"] = "2";
  Json wide = good;
  // This is 2^32, one more than a 32-bit unsigned member can hold; 4294967295 is still read
  // further down.
  wide["schema_version"] = 4294967296ULL;
  Json bad_scope = good;
  // Strictness reaches into nested records too: here an unknown member in a scope entry, next a
  // context without its sources.
  bad_scope["scope"][0]["extra"] = 1;
  Json bad_context = good;
  bad_context["context"].erase("sources");
  Json negative = good;
  negative["issued_at"] = -1;
  Json capital = good;
  capital.erase("typ");
  capital["Typ"] = kContextObservationTyp;
  Json short_array = Json::array();
  for (int i = 0; i < 21; ++i) short_array.push_back(good.at("typ"));
  for (const Json* v : {&missing, &extra, &null_member, &text_number, &wide, &bad_scope,
                        &bad_context, &negative, &capital, &short_array}) {
    EXPECT_FALSE(deserialize_buffered_observation_reply(*v));
    EXPECT_EQ(decode(compact_json(*v).value()).error(), ContextFailure::Malformed);
  }
  // Empty texts and the widest integers are the reader's to accept.
  Json loose = good;
  loose["typ"] = "";
  loose["issued_at"] = UINT64_MAX;
  loose["schema_version"] = 4294967295ULL;
  // A scope entry may also come as an array, in the order rig id, generation, proof id.
  loose["scope"] = Json::array({Json::array({"9", 3, std::string(32, 'c')})});
  // Only the reader runs here. The changed members no longer match the signature, so a full decode
  // would not accept this reply.
  auto read = deserialize_buffered_observation_reply(loose);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->issued_at, UINT64_MAX);
  EXPECT_EQ(read->scope.size(), 1U);
}

TEST(ObservationReply, CurrentAtNow) {
  const auto pending = pending_collect();
  const ObservationReply reply = valid_reply(pending.saved);
  const std::string body = body_of(reply);
  struct Case {
    std::uint64_t now;
    int kind;
  };
  // The same body is decoded at four times. Counted from the challenge, the reply is issued at +9,
  // so a clock at +4 is tolerated and one at +3 is not. The end is exclusive: with expiry at +123,
  // the last accepted second is +122.
  for (const Case c : {Case{reply.issued_at - 5, -1}, Case{reply.issued_at - 6, 5},
                       Case{reply.expires_at - 1, -1}, Case{reply.expires_at, 5}}) {
    auto result = decode_observation_reply(pending, body, trusted_keys(), c.now, kIssuer);
    EXPECT_EQ(result ? -1 : static_cast<int>(result.error()), c.kind) << c.now;
  }
}

// One member changed and the reply signed again with the service key; the
// context digest follows the change unless the case says otherwise.
TEST(ObservationReply, RefusesOneMemberMutationsResigned) {
  const auto pending = pending_collect();
  const Saved& saved = pending.saved;
  struct Case {
    const char* what;
    std::function<void(ObservationReply&)> mutate;
    int kind;
    // True makes seal recompute the digest, so a refusal comes from the changed member and not
    // from a stale digest. False keeps the digest set by the case and so tests the digest
    // comparison itself.
    bool rebind = true;
  };
  // One member can fail in two ways: an epoch of 0 gives 5, while 8 is a usable epoch that differs
  // from the challenge's and gives 6. The changed key id gives 3 although the service key made the
  // signature, since no trusted key goes by that id. The -1 rows are limits that still pass.
  const Case cases[] = {
      {"schema 1", [](ObservationReply& r) { r.schema_version = 1; }, 5},
      {"issuer", [](ObservationReply& r) { r.issuer = "https://brackenway.example"; }, 5},
      {"audience", [](ObservationReply& r) { r.audience = "velmorant-brackenway"; }, 5},
      {"product", [](ObservationReply& r) { r.product_id = "cobalt"; }, 5},
      {"account blank", [](ObservationReply& r) { r.account_id = "owner account"; }, 5},
      {"session upper", [](ObservationReply& r) { r.session_id = "0123456789ABCDEF0123456789abcdef"; }, 5},
      {"epoch 0", [](ObservationReply& r) { r.activation_epoch = 0; }, 5},
      {"request id short", [](ObservationReply& r) { r.request_id = "short"; }, 5},
      {"expires = issued", [](ObservationReply& r) { r.expires_at = r.issued_at; }, 5},
      {"key id", [](ObservationReply& r) { r.signing_key_id = "brackenway-ed25519-v2"; }, 3},
      {"typ", [](ObservationReply& r) { r.typ = kContextChallengeTyp; }, 6},
      {"purpose", [](ObservationReply& r) { r.purpose = kContextChallengePurpose; }, 6},
      {"account", [](ObservationReply& r) { r.account_id = "other.account"; }, 6},
      {"session", [](ObservationReply& r) { r.session_id = std::string(32, 'f'); }, 6},
      {"epoch", [](ObservationReply& r) { r.activation_epoch = 8; }, 6},
      {"challenge request id",
       [](ObservationReply& r) { r.request_id = valid_challenge().request_id; }, 6},
      {"challenge id", [](ObservationReply& r) { r.challenge_id = std::string(64, 'f'); }, 6},
      {"grant", [](ObservationReply& r) { r.grant_id = std::string(32, 'c'); }, 6},
      {"provider", [](ObservationReply& r) { r.provider = "nicehash"; }, 6},
      {"user", [](ObservationReply& r) { r.provider_userid = "424243"; }, 6},
      {"scope generation", [](ObservationReply& r) { r.scope[0].generation = 4; }, 6},
      {"scope short", [](ObservationReply& r) { r.scope.pop_back(); }, 6},
      {"context id upper", [](ObservationReply& r) { r.context_id = std::string(64, 'A'); }, 6},
      {"context digest one char",
       [](ObservationReply& r) { r.context_digest[10] = r.context_digest[10] == '0' ? '1' : '0'; },
       6, false},
      {"digest of other account",
       [](ObservationReply& r) {
         // A real digest of the wrong content: it is computed over a copy with another grant id
         // while the reply keeps its own. Only recomputing the digest from the reply itself
         // reveals this.
         ObservationReply other = r;
         other.grant_id = std::string(32, 'c');
         r.context_digest = observation_binding_digest(other).value();
       },
       6, false},
      {"context schema", [](ObservationReply& r) { r.context.schema = "brackenway.provider-context.v2"; }, 6},
      {"issued at deadline",
       [](ObservationReply& r) {
         r.issued_at = kChallengeIssuedAt + 30;
         r.expires_at = kChallengeIssuedAt + 31;
       },
       6},
      {"expires started+120", [](ObservationReply& r) { r.expires_at = kContextStartedAt + 120; }, -1},
      {"expires started+121", [](ObservationReply& r) { r.expires_at = kContextStartedAt + 121; }, 6},
      {"finished = issued", [](ObservationReply& r) { r.context.finished_at = r.issued_at; }, -1},
      {"finished after issued",
       [](ObservationReply& r) { r.context.finished_at = r.issued_at + 1; }, 6},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh reply, and the change must come before seal; the other way round, a
    // change would show up as a signature failure.
    ObservationReply r = valid_reply(saved);
    c.mutate(r);
    seal(r, c.rebind);
    EXPECT_EQ(kind_of(check_observation_reply(r, saved, trusted_keys(), kIssuer)), c.kind) << c.what;
  }

  // Without re-signing every change is a signature failure, and so is a
  // padded or short signature.
  ObservationReply unsigned_change = valid_reply(saved);
  // The binding digest does not cover context_id, so the digest still matches and only the
  // signature can give this change away.
  unsigned_change.context_id = std::string(64, 'b');
  EXPECT_EQ(kind_of(check_observation_reply(unsigned_change, saved, trusted_keys(), kIssuer)), 3);
  ObservationReply padded = valid_reply(saved);
  padded.signature += "=";
  EXPECT_EQ(kind_of(check_observation_reply(padded, saved, trusted_keys(), kIssuer)), 3);
  ObservationReply short_signature = valid_reply(saved);
  short_signature.signature.resize(84);
  EXPECT_EQ(kind_of(check_observation_reply(short_signature, saved, trusted_keys(), kIssuer)), 3);
  EXPECT_EQ(kind_of(check_observation_reply(valid_reply(saved), saved, TrustedKeySet{}, kIssuer)),
            3);
}

TEST(ObservationReply, IssuedAgainstTheSavedCollectTime) {
  // A collect saved late in the challenge: the reply may be issued up to 5
  // seconds before it.
  Saved saved = pending_collect().saved;
  // valid_reply does not read collect_issued_at, so both replies are issued at the same second and
  // only the saved time moves.
  saved.collect_issued_at = kReplyIssuedAt + 5;
  EXPECT_TRUE(check_observation_reply(valid_reply(saved), saved, trusted_keys(), kIssuer));
  saved.collect_issued_at = kReplyIssuedAt + 6;
  EXPECT_EQ(check_observation_reply(valid_reply(saved), saved, trusted_keys(), kIssuer).error(),
            ContextFailure::Mismatch);
}

TEST(ObservationReply, BindingDigestOverHandWrittenCanonicalText) {
  ObservationReply r = valid_reply(pending_collect().saved);
  ContextData& c = r.context;
  // The reply is cut down so that its canonical text can be written by hand. With one source where
  // three are due it would fail the document check, which does not matter because only the binding
  // functions run.
  c.rig_ids = {"9"};
  c.listings.clear();
  c.contracts.clear();
  c.active_api_total = 0;
  c.sources = {{"/whoami", 5, 6, std::string(64, 'd')}};
  r.scope = {scope_entry("9", 3, 'c')};
  // Keys are sorted and no whitespace is written, at each level. The binding holds eight members;
  // the request, challenge and context ids and the reply's own issue and expiry times are not
  // among them, so changing those leaves the digest as it is.
  const std::string expected_text =
      R"({"account_id":"owner.account@example","activation_epoch":7,"context":{)"
      R"("active_api_coverage":"complete","active_api_total":0,"contracts":[],)"
      R"("finished_at":1700000008,"future_contract_coverage":"unverified","listings":[],)"
      R"("provider":"miningrigrentals","provider_userid":"424242",)"
      R"("purpose":"provider_observation_only","rig_ids":["9"],)"
      R"("schema":"brackenway.provider-context.v1","sources":[{"endpoint":"/whoami",)"
      R"("finished_at":6,"normalized_digest":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
      R"("started_at":5}],"started_at":1700000003},"grant_id":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
      R"("provider":"miningrigrentals","provider_userid":"424242","scope":[{"generation":3,)"
      R"("proof_id":"cccccccccccccccccccccccccccccccc","rig_id":"9"}],)"
      R"("session_id":"0123456789abcdef0123456789abcdef"})";
  EXPECT_EQ(canonical_json_bytes(observation_binding_value(r)).value(), expected_text);
  // SHA-256 of the text above, computed outside the code (python3 hashlib).
  EXPECT_EQ(observation_binding_digest(r).value(), "1cc677f97953ab5dacae1efc86c7a2a34f7dd988d7cfe26714d876b3d363f752");
}

TEST(ProviderContext, SourceCountFollowsTheActiveRentals) {
  const ChallengeReply challenge = valid_challenge();
  struct Case {
    std::uint64_t total;
    std::size_t sources;
    bool ok;
  };
  // Two fixed sources plus one for each started page of 25 rentals, with at least one page: 0 and
  // 25 give 3, 26 gives 2 + 2 = 4, and 250 gives 2 + 10 = 12. A total of 251 is refused even with
  // its matching 13 sources.
  for (const Case c : {Case{0, 3, true}, Case{0, 2, false}, Case{0, 4, false}, Case{25, 3, true},
                       Case{26, 4, true}, Case{26, 3, false}, Case{250, 12, true},
                       Case{251, 13, false}}) {
    ContextData d = valid_context();
    d.contracts.clear();
    d.active_api_total = c.total;
    d.sources = sources_for(c.sources, kContextStartedAt);
    EXPECT_EQ(check_provider_context(d, challenge, kReplyIssuedAt), c.ok)
        << c.total << " " << c.sources;
  }
  ContextData fewer = valid_context();
  fewer.active_api_total = 0;  // below the number of contracts
  EXPECT_FALSE(check_provider_context(fewer, challenge, kReplyIssuedAt));
}

TEST(ProviderContext, DocumentRules) {
  const ChallengeReply challenge = valid_challenge();
  struct Case {
    const char* what;
    std::function<void(ContextData&)> mutate;
    bool ok;
  };
  // Reordering rig_ids or listings alone is refused because the two lists must agree position by
  // position. The case that appends "0" to an endpoint turns limit=25 into limit=250; endpoints
  // have to match exactly.
  const Case cases[] = {
      {"valid", [](ContextData&) {}, true},
      {"rentals 9 then 10",
       [](ContextData& d) {
         // Rental ids are ordered by numeric value; as text, "10" would sort before "9". The total
         // rises to 2 with the second contract, since a total below the number of contracts is
         // refused.
         d.contracts = {contract_for("9", "9"), contract_for("10", "10")};
         d.active_api_total = 2;
       },
       true},
      {"rentals 10 then 9",
       [](ContextData& d) {
         d.contracts = {contract_for("10", "9"), contract_for("9", "10")};
         d.active_api_total = 2;
       },
       false},
      {"rentals repeated",
       [](ContextData& d) {
         d.contracts = {contract_for("9", "9"), contract_for("9", "10")};
         d.active_api_total = 2;
       },
       false},
      {"rigs reordered", [](ContextData& d) { d.rig_ids = {"10", "9"}; }, false},
      {"listings reordered",
       [](ContextData& d) { std::swap(d.listings[0], d.listings[1]); }, false},
      {"user", [](ContextData& d) { d.provider_userid = "1"; }, false},
      {"purpose", [](ContextData& d) { d.purpose = "provider_pricing_observation_only"; }, false},
      {"started before challenge",
       [](ContextData& d) { d.started_at = kChallengeIssuedAt - 1; d.sources = sources_for(3, d.started_at); },
       false},
      {"started at challenge",
       [](ContextData& d) { d.started_at = kChallengeIssuedAt; d.sources = sources_for(3, d.started_at); },
       true},
      {"finished before started", [](ContextData& d) { d.finished_at = d.started_at - 1; }, false},
      {"coverage", [](ContextData& d) { d.active_api_coverage = "partial"; }, false},
      {"future coverage", [](ContextData& d) { d.future_contract_coverage = "complete"; }, false},
      {"source after finish",
       [](ContextData& d) { d.sources[2].finished_at = d.finished_at + 1; }, false},
      {"source page start", [](ContextData& d) { d.sources[2].endpoint += "0"; }, false},
      {"listing invalid", [](ContextData& d) { d.listings[1].rate_unit = "th"; }, false},
      {"contract on no listing", [](ContextData& d) { d.contracts[0].algorithm = "scrypt"; }, false},
  };
  for (const auto& c : cases) {
    ContextData d = valid_context();
    c.mutate(d);
    EXPECT_EQ(check_provider_context(d, challenge, kReplyIssuedAt), c.ok) << c.what;
  }
  // A document finishing at the dispatch deadline is refused even for a reply
  // issued after it.
  ContextData late = valid_context();
  late.finished_at = challenge.dispatch_deadline;
  EXPECT_FALSE(check_provider_context(late, challenge, challenge.dispatch_deadline));
  // One second earlier passes with the same reply time, so an issue time at the deadline is not
  // refused here; that is left to the reply check.
  late.finished_at = challenge.dispatch_deadline - 1;
  EXPECT_TRUE(check_provider_context(late, challenge, challenge.dispatch_deadline));
}

TEST(ContextRecords, ListingAndContractRules) {
  struct Case {
    const char* what;
    std::function<void(Listing&)> mutate;
    bool ok;
  };
  // Windows have a fixed order, last_5min before last_30min, which is not text order. Currency
  // codes must rise strictly, so a repeat fails like a swap. Modifiers take a minus but no plus
  // and no trailing zero: -0.5 passes, -0.50 does not. The refused rig id is 2^64, one past the
  // largest 64-bit value.
  const Case listing_cases[] = {
      {"valid", [](Listing&) {}, true},
      {"windows reversed",
       [](Listing& l) { std::swap(l.measured[0], l.measured[1]); }, false},
      {"window twice", [](Listing& l) { l.measured[1].window = "last_5min"; }, false},
      {"unknown window", [](Listing& l) { l.measured[1].window = "last_1h"; }, false},
      {"no measured", [](Listing& l) { l.measured.clear(); }, true},
      {"rig id over u64", [](Listing& l) { l.rig_id = "18446744073709551616"; }, false},
      {"name with key word", [](Listing& l) { l.name = "my api_key rig"; }, false},
      {"region blank", [](Listing& l) { l.region = "us east"; }, false},
      {"advertised zero", [](Listing& l) { l.advertised.amount = "0"; }, false},
      {"unit lower", [](Listing& l) { l.advertised.unit = "th"; }, false},
      {"plain hashes", [](Listing& l) { l.advertised.unit = "H"; }, true},
      {"period", [](Listing& l) { l.period_seconds = 3600; }, false},
      {"17 prices",
       [](Listing& l) { l.prices.assign(17, {"BTC", "1", true, false, std::nullopt}); }, false},
      {"BTC twice", [](Listing& l) { l.prices[1].currency = "BTC"; }, false},
      {"LTC before BTC", [](Listing& l) { std::swap(l.prices[0], l.prices[1]); }, false},
      {"five in order",
       [](Listing& l) {
         l.prices.clear();
         for (const char* code : {"BCH", "BTC", "DOGE", "ETH", "LTC"}) {
           l.prices.push_back({code, "1", true, false, std::nullopt});
         }
       },
       true},
      {"enabled price 0", [](Listing& l) { l.prices[0].price = "0"; }, false},
      {"modifier plus", [](Listing& l) { l.prices[1].modifier = "+0.5"; }, false},
      {"modifier trailing zero", [](Listing& l) { l.prices[1].modifier = "-0.50"; }, false},
      {"modifier minus alone", [](Listing& l) { l.prices[1].modifier = "-"; }, false},
      {"hours equal", [](Listing& l) { l.minimum_hours = "24"; }, true},
      {"hours 10 against 9.5",
       [](Listing& l) {
         // Hours compare as numbers. As text, "10" sorts before "9.5" and this reversed range
         // would pass.
         l.minimum_hours = "10";
         l.maximum_hours = "9.5";
       },
       false},
      {"hours zero", [](Listing& l) { l.minimum_hours = "0"; }, false},
  };
  for (const auto& c : listing_cases) {
    Listing l = listing_for("9", false);
    c.mutate(l);
    EXPECT_EQ(all_context_listings_valid({l}), c.ok) << c.what;
  }

  struct ContractCase {
    const char* what;
    std::function<void(Contract&)> mutate;
    bool ok;
  };
  // Zero is allowed for the paid amount and the extension, but not for price or length. The
  // original unit may be absent, yet is checked when present. USDT passes although the rig's
  // listing has no such price, so the currency is not matched against the listing. The refused end
  // time is 2^63, one past the signed 64-bit maximum.
  const ContractCase contract_cases[] = {
      {"valid", [](Contract&) {}, true},
      {"rental id leading zero", [](Contract& c) { c.rental_id = "05001"; }, false},
      {"currency lower", [](Contract& c) { c.currency = "btc"; }, false},
      {"currency code", [](Contract& c) { c.currency = "USDT"; }, true},
      {"paid zero", [](Contract& c) { c.paid = "0"; }, true},
      {"price zero", [](Contract& c) { c.price = "0"; }, false},
      {"no original unit", [](Contract& c) { c.original_rate_unit.reset(); }, true},
      {"original unit blank", [](Contract& c) { c.original_rate_unit = "T H"; }, false},
      {"period", [](Contract& c) { c.period_seconds = 0; }, false},
      {"starts at end", [](Contract& c) { c.starts_at = c.ends_at; }, false},
      {"ends beyond 2^63-1",
       [](Contract& c) { c.ends_at = 9'223'372'036'854'775'808ULL; }, false},
      {"length zero", [](Contract& c) { c.length_hours = "0"; }, false},
      {"extended zero", [](Contract& c) { c.extended_hours = "0"; }, true},
      {"other rig", [](Contract& c) { c.rig_id = "11"; }, false},
  };
  const ContextData context = valid_context();
  for (const auto& c : contract_cases) {
    // The contract is judged against the listings in the context: rig 9 is listed there, while rig
    // 11 is not and is refused.
    Contract k = contract_for("5001", "9");
    c.mutate(k);
    EXPECT_EQ(all_context_contracts_valid({k}, context), c.ok) << c.what;
  }
}

}  // namespace
}  // namespace bw::context_test
