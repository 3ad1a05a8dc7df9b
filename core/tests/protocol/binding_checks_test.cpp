/*
 * Checks three steps that build on one another: whether a binding is well formed, whether a reply
 * repeats that binding, and whether a verified reply of a given type may be used at a given time.
 * valid_binding() is the common start; reply_for() turns it into reply members, and stage_reply()
 * adds a type and a time window. The tables apply one change to a fresh copy per case, so cases do
 * not affect one another. The last tests also fix which failure code wins when several things are
 * wrong.
 */
#include "core/protocol/binding_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/tests/protocol/binding_fixture.h"
#include "testing/clock_allowance.h"

namespace bw {
namespace {

// The cases below depend on these values: generation 3 is what makes 3.0 and "3" differ by type
// alone, and acct-1 is what the account with a trailing space nearly matches. Change them
// together.
Binding valid_binding() {
  Binding b = binding_test::sample_binding();
  b.account_id = "acct-1";
  b.provider_userid = "4242";
  b.generation = 3;
  return b;
}

// A reply carrying every binding member that the reply check compares.
Json reply_for(const Binding& b) { return binding_test::binding_reply_members(b); }

TEST(IsValidPricingBinding, Rules) {
  // The unchanged binding has to pass first; otherwise the refusals in the table would prove
  // nothing about the member they alter.
  EXPECT_TRUE(is_valid_pricing_binding(valid_binding()));
  struct Case {
    const char* name;
    std::function<void(Binding&)> change;
    bool valid;
  };
  // IDs of rig and provider user are plain decimals above 0; the rig may reach 2^64 - 1, and one
  // more is refused. Free text is ASCII, not empty and at most 128 characters, so 128 pass and 129
  // fail. Digests are 64 lower-case hex digits, so 63 are too few.
  const Case cases[] = {
      {"rig_id 123", [](Binding& b) { b.rig_id = "123"; }, true},
      {"rig_id 0123", [](Binding& b) { b.rig_id = "0123"; }, false},
      {"rig_id 0", [](Binding& b) { b.rig_id = "0"; }, false},
      {"rig_id empty", [](Binding& b) { b.rig_id = ""; }, false},
      {"rig_id +123", [](Binding& b) { b.rig_id = "+123"; }, false},
      {"rig_id +", [](Binding& b) { b.rig_id = "+"; }, false},
      {"rig_id -1", [](Binding& b) { b.rig_id = "-1"; }, false},
      {"rig_id 12a", [](Binding& b) { b.rig_id = "12a"; }, false},
      {"rig_id u64 max", [](Binding& b) { b.rig_id = "18446744073709551615"; }, true},
      {"rig_id overflow", [](Binding& b) { b.rig_id = "18446744073709551616"; }, false},
      {"provider_userid 0", [](Binding& b) { b.provider_userid = "0"; }, false},
      {"provider_userid empty", [](Binding& b) { b.provider_userid = ""; }, false},
      {"provider", [](Binding& b) { b.provider = "MiningRigRentals"; }, false},
      {"epoch 0", [](Binding& b) { b.activation_epoch = 0; }, false},
      {"generation 0", [](Binding& b) { b.generation = 0; }, false},
      {"observation uppercase", [](Binding& b) { b.observation_digest = std::string(64, 'A'); },
       false},
      {"policy 63", [](Binding& b) { b.policy_digest = std::string(63, 'b'); }, false},
      {"currency lowercase", [](Binding& b) { b.currency = "btc"; }, false},
      {"currency DOGE", [](Binding& b) { b.currency = "DOGE"; }, true},
      {"account 128", [](Binding& b) { b.account_id = std::string(128, 'x'); }, true},
      {"account 129", [](Binding& b) { b.account_id = std::string(129, 'x'); }, false},
      {"client empty", [](Binding& b) { b.client_id = ""; }, false},
      {"session any ascii", [](Binding& b) { b.session_id = "a b/c"; }, true},
      {"nonce non-ascii", [](Binding& b) { b.startup_nonce = "n\xC3\xA9"; }, false},
      {"grant empty", [](Binding& b) { b.grant_id = ""; }, false},
      {"proof empty", [](Binding& b) { b.proof_id = ""; }, false},
      {"premium empty", [](Binding& b) { b.premium_id = ""; }, false},
      {"context 129", [](Binding& b) { b.context_id = std::string(129, 'c'); }, false},
  };
  for (const auto& c : cases) {
    Binding b = valid_binding();
    c.change(b);
    EXPECT_EQ(is_valid_pricing_binding(b), c.valid) << c.name;
  }
}

TEST(BindingMatchesReply, RequiredAndOptionalMembers) {
  const Binding b = valid_binding();
  EXPECT_TRUE(binding_matches_reply(b, reply_for(b)));
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool matches;
  };
  // An optional member may be absent, but null counts as present and is refused. Types have to
  // match as well as values: 3.0 is refused for generation 3, although a plain JSON comparison
  // would call the two numbers equal.
  const Case cases[] = {
      {"no policy_digest", [](Json& r) { r.erase("policy_digest"); }, true},
      {"no optional members",
       [](Json& r) {
         // Removes all nine optional members at once. What is left is account, client, session,
         // epoch and nonce, the five whose absence is refused below.
         for (const char* n : {"provider", "provider_userid", "rig_id", "generation", "proof_id",
                               "premium_id", "context_id", "observation_digest", "policy_digest"}) {
           r.erase(n);
         }
       },
       true},
      {"rig_id null", [](Json& r) { r["rig_id"] = nullptr; }, false},
      {"rig_id number", [](Json& r) { r["rig_id"] = 123; }, false},
      {"generation other", [](Json& r) { r["generation"] = 4; }, false},
      {"generation float", [](Json& r) { r["generation"] = 3.0; }, false},
      {"generation text", [](Json& r) { r["generation"] = "3"; }, false},
      {"provider other", [](Json& r) { r["provider"] = "other"; }, false},
      {"context other", [](Json& r) { r["context_id"] = "context-2"; }, false},
      {"policy null", [](Json& r) { r["policy_digest"] = nullptr; }, false},
      {"no account_id", [](Json& r) { r.erase("account_id"); }, false},
      {"no client_id", [](Json& r) { r.erase("client_id"); }, false},
      {"no session_id", [](Json& r) { r.erase("session_id"); }, false},
      {"no activation_epoch", [](Json& r) { r.erase("activation_epoch"); }, false},
      {"no startup_nonce", [](Json& r) { r.erase("startup_nonce"); }, false},
      {"epoch negative", [](Json& r) { r["activation_epoch"] = -7; }, false},
      {"epoch float", [](Json& r) { r["activation_epoch"] = 7.0; }, false},
      {"epoch other", [](Json& r) { r["activation_epoch"] = 8; }, false},
      {"session case", [](Json& r) { r["session_id"] = "0123456789ABCDEF0123456789abcdef"; },
       false},
      {"account trailing space", [](Json& r) { r["account_id"] = "acct-1 "; }, false},
      // grant_id and currency are not compared.
      {"grant differs", [](Json& r) { r["grant_id"] = "grant-2"; }, true},
      {"currency differs", [](Json& r) { r["currency"] = "LTC"; }, true},
  };
  for (const auto& c : cases) {
    Json r = reply_for(b);
    c.change(r);
    EXPECT_EQ(binding_matches_reply(b, r), c.matches) << c.name;
  }
  // A reply that is not an object gives false instead of an exception, so callers need not test
  // for it first.
  EXPECT_FALSE(binding_matches_reply(b, Json::array()));
  EXPECT_FALSE(binding_matches_reply(b, Json("text")));
}

constexpr const char* kTyp = "brackenway_listing_update_permit";

// Makes a reply for valid_binding() with the given window. at_time is the reply's own flag, which
// matters only when the check is asked for a live reply.
VerifiedPricingReply stage_reply(std::uint64_t issued_at, std::uint64_t expires_at, bool at_time) {
  Json value = reply_for(valid_binding());
  value["typ"] = kTyp;
  value["issued_at"] = issued_at;
  value["expires_at"] = expires_at;
  value["permit_id"] = "permit-1";
  return {value.dump(), value, at_time};
}

TEST(CheckReplyWindow, ReturnsTheValueInsideTheWindow) {
  const Binding b = valid_binding();
  const auto reply = stage_reply(1000, 1060, true);
  auto live = check_reply_window(reply, kTyp, b, 1000, true);
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(live.value()["permit_id"], "permit-1");
  // The last second that passes: the window includes issued_at 1000 but not expires_at 1060.
  EXPECT_TRUE(check_reply_window(reply, kTyp, b, 1059, true).ok());
  // Here ahead is how far issued_at lies past the current time, so ahead = 5 asks about 995. The
  // next test has 994 refused.
  testing::expect_five_seconds_of_clock_allowance([&](std::uint64_t ahead) {
    return check_reply_window(reply, kTyp, b, 1000 - ahead, true).ok();
  });
  // Without the live flag the time is not consulted, nor the reply's flag.
  EXPECT_TRUE(check_reply_window(reply, kTyp, b, 0, false).ok());
  // Time 5000 is far past 1060 and the reply's flag is false, yet neither counts without the live
  // flag.
  EXPECT_TRUE(check_reply_window(stage_reply(1000, 1060, false), kTyp, b, 5000, false).ok());
}

TEST(CheckReplyWindow, Refusals) {
  const Binding b = valid_binding();
  // Returns the failure code of a call that should be refused. If the call succeeds, Malformed
  // stands in, a code that no case here expects, so the comparison fails too.
  auto code = [&](const VerifiedPricingReply& reply, std::uint64_t now, bool live,
                  std::string_view typ = kTyp) {
    auto result = check_reply_window(reply, typ, b, now, live);
    EXPECT_FALSE(result.ok());
    return result.ok() ? PricingFailure::Malformed : result.error();
  };
  const auto good = stage_reply(1000, 1060, true);

  EXPECT_EQ(code(good, 1060, true), PricingFailure::TimeWindow);  // now = expires_at
  EXPECT_EQ(code(good, 994, true), PricingFailure::TimeWindow);   // 6 s before issued_at
  EXPECT_EQ(code(stage_reply(1000, 1060, false), 1000, true), PricingFailure::TimeWindow);
  // An empty or reversed window is refused even without the live flag, as this rule compares the
  // reply's two times and not the clock.
  EXPECT_EQ(code(stage_reply(1000, 1000, true), 1000, false), PricingFailure::TimeWindow);
  EXPECT_EQ(code(stage_reply(1001, 1000, true), 1000, false), PricingFailure::TimeWindow);
  EXPECT_EQ(code(good, 1000, true, "brackenway_listing_update_challenge"),
            PricingFailure::TimeWindow);

  auto changed = [&](std::function<void(Json&)> change) {
    VerifiedPricingReply r = good;
    // Alters the parsed value only; the text made by dump() stays as it was. The refusals below
    // thus show that the check reads the value.
    change(r.value);
    return r;
  };
  EXPECT_EQ(code(changed([](Json& v) { v.erase("typ"); }), 1000, true), PricingFailure::TimeWindow);
  EXPECT_EQ(code(changed([](Json& v) { v["typ"] = 1; }), 1000, true), PricingFailure::TimeWindow);
  // A reply for another rig gives TimeWindow as well, so this code does not tell a wrong binding
  // from an expired reply.
  EXPECT_EQ(code(changed([](Json& v) { v["rig_id"] = "124"; }), 1000, true),
            PricingFailure::TimeWindow);

  // Times are read first: a missing or malformed time outranks every other refusal.
  for (auto change : std::initializer_list<std::function<void(Json&)>>{
           [](Json& v) { v.erase("issued_at"); },
           [](Json& v) { v.erase("expires_at"); },
           [](Json& v) { v["issued_at"] = "1000"; },
           [](Json& v) { v["expires_at"] = 1060.0; },
           [](Json& v) { v["issued_at"] = -1; },
           [](Json& v) { v["issued_at"] = nullptr; },
       }) {
    VerifiedPricingReply r = changed(change);
    // Breaks the type too, which alone would give TimeWindow. Mismatch therefore shows that the
    // times were read before the type was compared.
    r.value["typ"] = "wrong";
    EXPECT_EQ(code(r, 1000, true), PricingFailure::Mismatch) << r.value.dump();
  }
}

}  // namespace
}  // namespace bw
