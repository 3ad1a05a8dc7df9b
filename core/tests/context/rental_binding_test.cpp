#include "core/context/rental_binding.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json/strict_json.h"
#include "core/tests/context/observation_fixture.h"

namespace bw::context_test {
namespace {

ObservationReply reply() { return valid_reply(pending_collect().saved); }

TEST(RentalBinding, FoundFromTheCheckedReply) {
  const ObservationReply r = reply();
  auto b = find_active_rental_binding(r, "9", kReplyIssuedAt);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->provider, "miningrigrentals");
  EXPECT_EQ(b->account_id, r.account_id);
  EXPECT_EQ(b->grant_id, r.grant_id);
  EXPECT_EQ(b->provider_userid, "424242");
  EXPECT_EQ(b->rig_id, "9");
  EXPECT_EQ(b->controller_generation, 3U);
  EXPECT_EQ(b->controller_proof_id, std::string(32, 'c'));
  EXPECT_EQ(b->active_rental_id, "5001");
  EXPECT_EQ(b->observed_at, kContextFinishedAt);
  EXPECT_EQ(b->starts_at, kChallengeIssuedAt - 3600);
  EXPECT_EQ(b->ends_at, kChallengeIssuedAt + 20 * 3600);
  EXPECT_EQ(b->length_minutes, 1440U);
  EXPECT_EQ(b->extended_minutes, 90U);
  EXPECT_EQ(b->context_digest, r.context_digest);
  EXPECT_TRUE(is_valid_active_rental_binding(*b));
}

TEST(RentalBinding, FindingEdges) {
  struct Case {
    const char* what;
    std::function<void(ObservationReply&)> mutate;
    const char* rig;
    std::uint64_t at;
    bool found;
  };
  const Case cases[] = {
      {"issued - 5", [](ObservationReply&) {}, "9", kReplyIssuedAt - 5, true},
      {"issued - 6", [](ObservationReply&) {}, "9", kReplyIssuedAt - 6, false},
      {"at expiry", [](ObservationReply& r) { (void)r; }, "9", kContextStartedAt + 120, false},
      {"rig without rental", [](ObservationReply&) {}, "10", kReplyIssuedAt, false},
      {"starts at `at`",
       [](ObservationReply& r) { r.context.contracts[0].starts_at = kContextFinishedAt; }, "9",
       kContextFinishedAt, true},
      {"ends at `at`",
       [](ObservationReply& r) { r.context.contracts[0].ends_at = kReplyIssuedAt; }, "9",
       kReplyIssuedAt, false},
      {"two covering rentals",
       [](ObservationReply& r) { r.context.contracts.push_back(contract_for("5002", "9")); }, "9",
       kReplyIssuedAt, false},
      {"covering rental of another rig",
       [](ObservationReply& r) { r.context.contracts.push_back(contract_for("5002", "10")); },
       "9", kReplyIssuedAt, true},
      {"rig outside the scope",
       [](ObservationReply& r) { r.context.contracts[0].rig_id = "11"; }, "11", kReplyIssuedAt,
       false},
      {"length 0", [](ObservationReply& r) { r.context.contracts[0].length_hours = "0"; }, "9",
       kReplyIssuedAt, false},
      {"extended over length",
       [](ObservationReply& r) { r.context.contracts[0].extended_hours = "25"; }, "9",
       kReplyIssuedAt, false},
      {"hours not whole minutes",
       [](ObservationReply& r) { r.context.contracts[0].extended_hours = "0.01"; }, "9",
       kReplyIssuedAt, false},
  };
  for (const auto& c : cases) {
    ObservationReply r = reply();
    c.mutate(r);
    EXPECT_EQ(find_active_rental_binding(r, c.rig, c.at).has_value(), c.found) << c.what;
  }
}

TEST(RentalBinding, ValidityAndFreshness) {
  const ActiveRentalBinding base = find_active_rental_binding(reply(), "9", kReplyIssuedAt).value();
  struct Case {
    const char* what;
    std::function<void(ActiveRentalBinding&)> mutate;
    bool valid;
  };
  const Case cases[] = {
      {"provider", [](ActiveRentalBinding& b) { b.provider = "MiningRigRentals"; }, false},
      {"account blank", [](ActiveRentalBinding& b) { b.account_id = "a b"; }, false},
      {"grant any wire id", [](ActiveRentalBinding& b) { b.grant_id = "grant:1"; }, true},
      {"user leading zero", [](ActiveRentalBinding& b) { b.provider_userid = "0123"; }, false},
      {"user zero", [](ActiveRentalBinding& b) { b.provider_userid = "0"; }, false},
      {"user 20 digits", [](ActiveRentalBinding& b) { b.provider_userid = std::string(20, '9'); }, true},
      {"rig empty", [](ActiveRentalBinding& b) { b.rig_id = ""; }, false},
      {"generation 0", [](ActiveRentalBinding& b) { b.controller_generation = 0; }, false},
      {"proof slash", [](ActiveRentalBinding& b) { b.controller_proof_id = "a/b"; }, false},
      {"rental id", [](ActiveRentalBinding& b) { b.active_rental_id = "05001"; }, false},
      {"starts 0",
       [](ActiveRentalBinding& b) {
         b.starts_at = 0;
       },
       false},
      {"observed at start", [](ActiveRentalBinding& b) { b.observed_at = b.starts_at; }, true},
      {"observed before start", [](ActiveRentalBinding& b) { b.observed_at = b.starts_at - 1; }, false},
      {"observed at end", [](ActiveRentalBinding& b) { b.observed_at = b.ends_at; }, false},
      {"ends 2^63", [](ActiveRentalBinding& b) { b.ends_at = 9'223'372'036'854'775'808ULL; }, false},
      {"ends 2^63-1", [](ActiveRentalBinding& b) { b.ends_at = 9'223'372'036'854'775'807ULL; }, true},
      {"length 0",
       [](ActiveRentalBinding& b) {
         b.length_minutes = 0;
         b.extended_minutes = 0;
       },
       false},
      {"extended = length", [](ActiveRentalBinding& b) { b.extended_minutes = b.length_minutes; }, true},
      {"extended > length", [](ActiveRentalBinding& b) { b.extended_minutes = b.length_minutes + 1; }, false},
      {"digest upper", [](ActiveRentalBinding& b) { b.context_digest = std::string(64, 'A'); }, false},
  };
  for (const auto& c : cases) {
    ActiveRentalBinding b = base;
    c.mutate(b);
    EXPECT_EQ(is_valid_active_rental_binding(b), c.valid) << c.what;
  }

  EXPECT_TRUE(is_active_rental_binding_fresh(base, base.observed_at));
  EXPECT_TRUE(is_active_rental_binding_fresh(base, base.observed_at + 120));
  EXPECT_FALSE(is_active_rental_binding_fresh(base, base.observed_at + 121));
  EXPECT_FALSE(is_active_rental_binding_fresh(base, base.observed_at - 1));
  ActiveRentalBinding ending = base;
  ending.ends_at = base.observed_at + 60;
  EXPECT_TRUE(is_active_rental_binding_fresh(ending, base.observed_at + 59));
  EXPECT_FALSE(is_active_rental_binding_fresh(ending, base.observed_at + 60));

  ActiveRentalBinding extended = base;
  extended.extended_minutes += 60;
  EXPECT_FALSE(active_rental_bindings_equal(base, extended));
  EXPECT_TRUE(active_rental_bindings_equal(base, ActiveRentalBinding(base)));
}

TEST(RentalBinding, HoursToMinutes) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> minutes;
  };
  for (const Case c : {Case{"3", 180}, Case{"3.", 180}, Case{"1.5", 90}, Case{"2.50", 150},
                       Case{"0.05", 3}, Case{"0", 0}, Case{"+2", 120}, Case{"0.01", std::nullopt},
                       Case{".5", std::nullopt}, Case{"1.2.3", std::nullopt}, Case{"-1", std::nullopt},
                       Case{"+", std::nullopt}, Case{"", std::nullopt}, Case{"1 ", std::nullopt},
                       Case{"71582788", 4'294'967'280U}, Case{"71582788.25", 4'294'967'295U},
                       Case{"71582788.5", std::nullopt},
                       Case{"340282366920938463463374607431768211456", std::nullopt}}) {
    EXPECT_EQ(hours_text_to_minutes(c.text), c.minutes) << c.text;
  }
  EXPECT_EQ(hours_text_to_minutes("1." + std::string(38, '0')), 60U);
  EXPECT_FALSE(hours_text_to_minutes("1." + std::string(39, '0')));
}

TEST(RentalBinding, JsonForm) {
  const ActiveRentalBinding b = find_active_rental_binding(reply(), "9", kReplyIssuedAt).value();
  std::string text;
  ASSERT_TRUE(write_active_rental_binding(text, b));
  const std::string expected =
      R"({"provider":"miningrigrentals","account_id":"owner.account@example",)"
      R"("grant_id":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","provider_userid":"424242","rig_id":"9",)"
      R"("controller_generation":3,"controller_proof_id":"cccccccccccccccccccccccccccccccc",)"
      R"("active_rental_id":"5001","observed_at":1700000008,"starts_at":1699996400,)"
      R"("ends_at":1700072000,"length_minutes":1440,"extended_minutes":90,"context_digest":")" +
      b.context_digest + "\"}";
  EXPECT_EQ(text, expected);
  const Json object = parse_strict_json(text).value();
  EXPECT_EQ(active_rental_binding_from_value(object), b);
  EXPECT_EQ(active_rental_binding_from_value(active_rental_binding_to_value(b)), b);
  Json array = Json::array();
  for (const char* name : {"provider", "account_id", "grant_id", "provider_userid", "rig_id",
                           "controller_generation", "controller_proof_id", "active_rental_id",
                           "observed_at", "starts_at", "ends_at", "length_minutes",
                           "extended_minutes", "context_digest"}) {
    array.push_back(object.at(name));
  }
  EXPECT_EQ(active_rental_binding_from_value(array), b);
  Json extra = object;
  extra["note"] = "x";
  EXPECT_FALSE(active_rental_binding_from_value(extra));
  Json missing = object;
  missing.erase("rig_id");
  EXPECT_FALSE(active_rental_binding_from_value(missing));
  Json wide = object;
  wide["length_minutes"] = 4294967296ULL;
  EXPECT_FALSE(active_rental_binding_from_value(wide));
  array.push_back(1);
  EXPECT_FALSE(active_rental_binding_from_value(array));
}

}  // namespace
}  // namespace bw::context_test
