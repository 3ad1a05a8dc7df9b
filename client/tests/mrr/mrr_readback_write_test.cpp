/*
 * Runs the listing readback and the listing write against a fake MRR and checks when an outcome
 * counts as proven. The readback fetches the rig list, the rig by id, the rentals and, if the rig
 * is rented, that rental, with one nonce for each call, and gives a snapshot when the two rig
 * views agree apart from the price. The write sends one POST to /rig/batch and ends as written, as
 * answered with a refusal, or as an error, which is Undetermined when the reply leaves open
 * whether the change took effect. Tests prepare the fake's rigs, modes and faults first, then
 * send, then compare the result with the requests and writes the fake recorded.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/mrr/listing_readback.h"
#include "client/mrr/listing_write.h"
#include "client/tests/http/marketplace_error_support.h"
#include "client/tests/mrr/mrr_test_support.h"
#include "core/util/sha.h"
#include "platform/locks/mutex_names.h"
#include "platform/locks/named_mutex.h"
#include "platform/signing/mrr_request_signing.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

// The store and key mutexes of a nonce reservation, named as the nonce store
// names them.
const std::string kStoreMutex = std::string(kMrrMutexPrefix) + sha256_hex("store");
const std::string kKeyMutex = std::string(kMrrMutexPrefix) + sha256_hex("key");

using K = MarketplaceErrorKind;
using testing::FakeMrr;
using testing::FakeMrrFault;

using mrr_test::price_execution;

class MrrReadback : public mrr_test::MrrFixture {
 protected:
  void SetUp() override {
    MrrFixture::SetUp();
    // Rig 42 as it stands after the price-only write of the execution.
    Json rig = FakeMrr::sample_rig("42", "rigowner");
    rig["price"]["BTC"]["price"] = "0.00015";
    rig["price"]["BTC"]["autoprice"] = false;
    fake_->put_rig(rig);
    // A second rig of the same owner, so the readback has to pick rig 42 out of the list by its
    // id.
    fake_->put_rig(FakeMrr::sample_rig("7", "rigowner"));
  }
  // Four nonces are passed even if three calls suffice; the last is for reading a rental by id. A
  // test that sends several readbacks passes higher nonces each time.
  MrrResult<ListingSnapshot> read(ReadbackNonces nonces = {1, 2, 3, 4},
                                  PreparedListingExecutionV2 e = price_execution()) {
    return send_mrr_request(*link_, credential_, nonces, e, cancel_);
  }
};

TEST_F(MrrReadback, ARigWithoutARentalTakesThreeCalls) {
  const auto snapshot = read();
  ASSERT_TRUE(snapshot.ok()) << marketplace_error_text(snapshot.error());
  EXPECT_EQ(snapshot->rig_id, 42U);
  EXPECT_EQ(snapshot->price, "0.00015");
  EXPECT_FALSE(snapshot->autoprice);
  EXPECT_FALSE(snapshot->paid_rental.has_value());
  // The rentals are asked for even though there are none; the lack of a match then ends the
  // readback without a fourth call.
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].target, "/api/v2/rig/mine?hashrate=true");
  EXPECT_EQ(requests[1].target, "/api/v2/rig/42");
  EXPECT_EQ(requests[2].target, "/api/v2/rental?type=owner&history=false&start=0&limit=1000");
}

TEST_F(MrrReadback, ARentedRigIsReadWithItsRentalByIdOnTheFourthNonce) {
  // The rental is built from rig 42 as the fake holds it, so the two fit together.
  fake_->put_rental(FakeMrr::sample_rental("555", *fake_->rig("42")));
  const auto snapshot = read({10, 20, 30, 40});
  ASSERT_TRUE(snapshot.ok()) << marketplace_error_text(snapshot.error());
  ASSERT_TRUE(snapshot->paid_rental.has_value());
  EXPECT_EQ(snapshot->paid_rental->rental_id, 555U);
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[3].target, "/api/v2/rental/555?type=owner");
  // The nonces are spaced ten apart, so the value shows which of the four was used.
  EXPECT_EQ(*requests[3].header("x-api-nonce"), "40");
}

TEST_F(MrrReadback, RefusesBeforeSending) {
  // The four nonces must differ; here the second and third are both 8.
  EXPECT_EQ(read({7, 8, 8, 9}).error().kind, K::InvalidRequest);
  // The owner's id must be a positive decimal number in its plain form: zero, a leading zero and
  // an empty text all fail, as Mismatch and not as InvalidRequest.
  for (const char* userid : {"0", "012", ""}) {
    PreparedListingExecutionV2 e = price_execution();
    e.binding.provider_userid = userid;
    EXPECT_EQ(read({1, 2, 3, 4}, e).error().kind, K::Mismatch) << userid;
  }
  PreparedListingExecutionV2 broken = price_execution();
  // Still 64 hex digits, so its form is right and only its value fails to match the body.
  broken.listing_authority.body_digest = std::string(64, 'f');
  EXPECT_EQ(read({1, 2, 3, 4}, broken).error().kind, K::Refused);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(MrrReadback, TheTwoViewsMustAgreeButForThePrice) {
  Json rig = *fake_->rig("42");
  Json by_number = rig;
  by_number["price"]["BTC"]["price"] = "0.0002";
  // The prepared reply applies to the next call for /rig/42 alone; the list before it still shows
  // 0.00015.
  fake_->reply_next_with(Json{{"success", true}, {"data", Json::array({by_number})}}.dump(), "/rig/42");
  const auto differing_price = read();
  ASSERT_TRUE(differing_price.ok()) << marketplace_error_text(differing_price.error());
  // Where the prices differ, the snapshot takes the one from the list, not the 0.0002 of the
  // single rig.
  EXPECT_EQ(differing_price->price, "0.00015");

  // Starting again from the unchanged rig makes minhours the only difference between the views.
  by_number = rig;
  by_number["minhours"] = 4;
  fake_->reply_next_with(Json{{"success", true}, {"data", Json::array({by_number})}}.dump(), "/rig/42");
  EXPECT_EQ(read({11, 12, 13, 14}).error().kind, K::Mismatch);

  fake_->fail_next(FakeMrrFault::Refused, "", "/rig/42");
  const auto refused = read({21, 22, 23, 24});
  // A refused read is an error that carries MRR's message, whereas a refused write comes back as
  // an Answered outcome.
  EXPECT_EQ(refused.error(), (MarketplaceError{K::Refused, 0, "Rig update rejected"}));
}

// MRR as it may answer: ids as numbers, the single-id /rig/<id> as an object,
// another rig's hours as decimals. Each reads the same snapshot; a 200 that
// does not say application/json is kept refused.
TEST_F(MrrReadback, ReadsTheShapesMrrMayAnswerIn) {
  fake_->put_rental(FakeMrr::sample_rental("555", *fake_->rig("42")));
  Json fractional = FakeMrr::sample_rig("7", "rigowner");
  fractional["minhours"] = 1.5;
  fractional["maxhours"] = 2.25;
  struct Case {
    const char* what;
    testing::FakeMrrModes modes;
    bool fractional_other = false;
  };
  testing::FakeMrrModes numeric;
  numeric.numeric_ids = true;
  testing::FakeMrrModes object;
  object.rig_by_id_object = true;
  const std::vector<Case> cases = {
      {"numeric ids", numeric},
      {"rig by id as an object", object},
      {"another rig's fractional hours", {}, true},
  };
  // Each readback takes four nonces from one rising count: 1 to 4, 5 to 8 and 9 to 12 for the
  // cases, then 13 to 16 and 17 to 20 for the two readbacks after the loop.
  std::int64_t nonce = 1;
  for (const Case& c : cases) {
    fake_->set_modes(c.modes);
    // Rig 7 is put back in every round, so the fractional form cannot leak from one case into
    // another.
    fake_->put_rig(c.fractional_other ? fractional : FakeMrr::sample_rig("7", "rigowner"));
    const auto snapshot = read({nonce, nonce + 1, nonce + 2, nonce + 3});
    nonce += 4;
    ASSERT_TRUE(snapshot.ok()) << c.what << ": " << marketplace_error_text(snapshot.error());
    EXPECT_EQ(snapshot->rig_id, 42U) << c.what;
    EXPECT_EQ(snapshot->price, "0.00015") << c.what;
    ASSERT_TRUE(snapshot->paid_rental.has_value()) << c.what;
    EXPECT_EQ(snapshot->paid_rental->rental_id, 555U) << c.what;
  }
  // The rig being written keeps the whole-hours rule.
  Json written = *fake_->rig("42");
  written["minhours"] = 1.5;
  fake_->put_rig(written);
  // The modes are cleared so that the fractional hours are the only reason left for the refusal.
  fake_->set_modes({});
  EXPECT_EQ(read({nonce, nonce + 1, nonce + 2, nonce + 3}).error().kind, K::InvalidResponse);
  nonce += 4;

  testing::FakeMrrModes html;
  html.reply_content_type = "text/html; charset=UTF-8";
  fake_->set_modes(html);
  EXPECT_FALSE(read({nonce, nonce + 1, nonce + 2, nonce + 3}).ok());
}

// ---- The listing write ----

class MrrWrite : public mrr_test::MrrFixture {
 protected:
  // Unlike in the readback tests, rig 42 keeps its sample price here, so an applied write can be
  // seen in the fake's state.
  void SetUp() override {
    MrrFixture::SetUp();
    fake_->put_rig(FakeMrr::sample_rig("42", "rigowner"));
    locks_ = std::make_unique<LockDirectory>(LockDirectory::open(dir_.path() + "/locks").value());
  }

  // Builds a write that is permitted as it stands: the claim copies its ids and digests from the
  // execution, so a test can break the binding by changing one field. Both mutexes are taken here
  // and travel with the input, which is therefore good for one write.
  ListingWriteInput input(std::int64_t nonce = 9) {
    ListingWriteInput in;
    in.credentials.api_key = credential_.api_key;
    in.credentials.api_secret = credential_.api_secret;
    in.execution = price_execution();
    in.claim.execution_id = in.execution.execution_id;
    in.claim.permit_id = in.execution.permit_id;
    in.claim.listing_authority_digest = in.execution.listing_authority_digest;
    in.claim.body_digest = in.execution.listing_authority.body_digest;
    // Later than the end of the listing authority at kNow + 30, so a test can pass one limit
    // without reaching the other.
    in.claim.expires_at = mrr_test::kNow + 60;
    in.reservation.nonce = nonce;
    in.reservation.store_guard = acquire_provider_key_mutex(*locks_, kStoreMutex, 0).value();
    in.reservation.key_guard = acquire_provider_key_mutex(*locks_, kKeyMutex, 0).value();
    return in;
  }

  // Sends the input and checks that both locks were released. The time used to judge the permit is
  // passed apart from the clock in the target, so a test can move the one without the other.
  MrrResult<ListingWriteOutcome> write(ListingWriteInput in, std::uint64_t now = mrr_test::kNow) {
    const ListingWriteTarget target{agent_config(), fake_->api_base(), clock_};
    // The input is moved on because guards left in this function's parameter would still hold both
    // locks when the thread below tries them.
    auto result = send_listing_write(target, std::move(in), now, cancel_);
    // Both locks are free again, whatever the outcome. The mutexes are
    // recursive for their owning thread, so only another thread can tell.
    bool store_free = false;
    bool key_free = false;
    // Each acquired guard is a temporary that ends with its statement, so the thread leaves the
    // locks free for the next write. The join comes before the flags are read, which keeps the two
    // threads from racing.
    std::thread([&] {
      store_free = acquire_provider_key_mutex(*locks_, kStoreMutex, 0).ok();
      key_free = acquire_provider_key_mutex(*locks_, kKeyMutex, 0).ok();
    }).join();
    EXPECT_TRUE(store_free);
    EXPECT_TRUE(key_free);
    return result;
  }

  // Declared before locks_, so the lock directory object is destroyed before the temporary
  // directory it was opened in.
  testing::TempDir dir_;
  std::unique_ptr<LockDirectory> locks_;
};

TEST_F(MrrWrite, AWrittenUpdateSendsTheExactRequestAndIsConfirmed) {
  const auto outcome = write(input());
  ASSERT_TRUE(outcome.ok()) << marketplace_error_text(outcome.error());
  EXPECT_EQ(outcome->result, ListingWriteResult::Written);
  EXPECT_EQ(outcome->rig_id, 42U);
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1U);
  const testing::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v2/rig/batch");
  // The body is compared byte by byte because the permit holds a digest of exactly these bytes:
  // another member order, a space or a quoted id would no longer match it.
  EXPECT_EQ(r.body,
            R"({"rigs":[{"id":42,"price":{"type":"th","BTC":{"price":"0.00015","autoprice":false}}}]})");
  EXPECT_EQ(outcome->request_body_digest, sha256_hex(r.body));
  EXPECT_EQ(outcome->request_body_digest, price_execution().listing_authority.body_digest);
  // The signature covers the endpoint without the /api/v2 prefix, though the request target
  // includes it.
  const Header sign = sign_mrr_request(credential_, 9, "/rig/batch");
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Content-Type", "Accept",
                                             "Accept-Encoding", "Cache-Control", "x-api-key",
                                             "x-api-nonce", "x-api-sign", "Content-Length"}));
  EXPECT_EQ(*r.header("Content-Type"), "application/json");
  EXPECT_EQ(*r.header("x-api-nonce"), "9");
  EXPECT_EQ(*r.header("x-api-sign"), sign.signature.view());
  EXPECT_EQ(fake_->rig("42")->at("price").at("BTC").at("price"), "0.00015");
  EXPECT_EQ(fake_->writes_applied(), 1U);
}

TEST_F(MrrWrite, AStopRaisedAfterSendingDoesNotStopTheWrite) {
  // The flag goes up while the fake handles the request, when the write may already take effect;
  // giving up then would throw away the answer that settles the outcome.
  fake_->on_request([this](const testing::RecordedRequest&) { raise_cancel_flag(cancel_); });
  const auto outcome = write(input());
  ASSERT_TRUE(outcome.ok()) << marketplace_error_text(outcome.error());
  EXPECT_EQ(outcome->result, ListingWriteResult::Written);
}

TEST_F(MrrWrite, ALostReplyIsAnUnknownOutcomeNeverWrittenNorRefused) {
  fake_->fail_next(FakeMrrFault::ReplyLost);
  const auto outcome = write(input());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, K::Undetermined);
  EXPECT_EQ(fake_->writes_applied(), 1U);  // MRR did apply it
  // A stalled reply proves as little as a lost one, so it has to end in the same kind of error.
  fake_->fail_next(FakeMrrFault::Stall);
  EXPECT_EQ(write(input(10)).error().kind, K::Undetermined);
}

// Sorts replies by what they prove. 400, 404 and 409 are definite rejections, 401 and 403 are
// authentication answers, and 429 is a rate limit with a wait. After a 408, a 5xx, a redirect or a
// damaged or unsuitable 200, the update may or may not have been made, so these stay Undetermined.
TEST_F(MrrWrite, StatusClasses) {
  struct Case {
    FakeMrrFault fault;
    std::string retry_after;
    std::optional<K> error;               // else Answered
    bool definite = false;
    std::uint64_t retry_seconds = 0;
  };
  // Waits are read as in the GET sender: 120 stays 120, 7200 is cut to 3600, and a date one minute
  // after the fixture's clock gives 60. The ten-digit number gives 0, not the one-hour cap.
  const std::vector<Case> cases = {
      {FakeMrrFault::Status401, "", std::nullopt, false},
      {FakeMrrFault::Status403, "", std::nullopt, false},
      {FakeMrrFault::Status400, "", std::nullopt, true},
      {FakeMrrFault::Status404, "", std::nullopt, true},
      {FakeMrrFault::Status409, "", std::nullopt, true},
      {FakeMrrFault::Status408, "", K::Undetermined},
      {FakeMrrFault::Status500, "", K::Undetermined},
      {FakeMrrFault::Status503, "", K::Undetermined},
      {FakeMrrFault::Redirect302, "", K::Undetermined},
      {FakeMrrFault::CutBody, "", K::Undetermined},
      {FakeMrrFault::WrongContentType, "", K::Undetermined},
      {FakeMrrFault::WrongEncoding, "", K::Undetermined},
      {FakeMrrFault::Oversized, "", K::Undetermined},
      {FakeMrrFault::Status429, "120", K::RateLimited, false, 120},
      {FakeMrrFault::Status429, "7200", K::RateLimited, false, 3600},
      {FakeMrrFault::Status429, "1234567890", K::RateLimited, false, 0},
      {FakeMrrFault::Status429, "", K::RateLimited, false, 0},
      {FakeMrrFault::Status429, "Fri, 15 Jan 2027 08:01:00 GMT", K::RateLimited, false, 60},
  };
  std::int64_t nonce = 1;
  for (const Case& c : cases) {
    fake_->fail_next(c.fault, c.retry_after);
    const auto outcome = write(input(nonce++));
    if (c.error) {
      ASSERT_FALSE(outcome.ok()) << int(c.fault);
      // The whole error is compared, so an unexpected wait or a leftover message fails the case
      // too.
      EXPECT_EQ(outcome.error(), (MarketplaceError{*c.error, c.retry_seconds})) << int(c.fault);
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << int(c.fault);
    ASSERT_EQ(outcome->result, ListingWriteResult::Answered);
    EXPECT_EQ(outcome->answer->outcome_kind,
              c.definite ? AttemptOutcomeKind::Rejected : AttemptOutcomeKind::Authentication);
    // These answers rest on the status alone, so no digest of the body is kept; a refusal read
    // from a 200 body does have one.
    EXPECT_FALSE(outcome->answer->response_digest.has_value());
    EXPECT_EQ(outcome->answer->returned_at, mrr_test::kNow);
  }
  // None of these faults applied the change, yet many ended as Undetermined: the verdict comes
  // from the reply, not from what the fake did.
  EXPECT_EQ(fake_->writes_applied(), 0U);
}

TEST_F(MrrWrite, ReplyBodyRules) {
  fake_->fail_next(FakeMrrFault::Refused);
  const auto refused = write(input(1));
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->result, ListingWriteResult::Answered);
  EXPECT_EQ(refused->answer->outcome_kind, AttemptOutcomeKind::Rejected);
  EXPECT_EQ(refused->answer->provider_status, 200);
  // The digest is taken over the reply as received, so the expected text must match the fake's
  // output to the byte, with data before success.
  EXPECT_EQ(refused->answer->response_digest,
            sha256_hex(R"({"data":{"message":"Rig update rejected"},"success":false})"));

  struct Case {
    std::string body;
    bool written;
  };
  const std::string secret = fake_->account().api_secret;
  const std::vector<Case> cases = {
      {R"({"success":true,"data":[{"id":"42"}]})", true},
      {R"({"success":true,"data":[{"id":42}]})", true},
      {R"({"success":true,"data":[{"id":42,"n":-0}]})", true},
      {R"({"success":true,"data":[{"id":-0}]})", false},
      {R"({"success":true,"data":[{"id":"042"}]})", false},
      {R"({"success":true,"data":[{"id":-42}]})", false},
      {R"({"success":true,"data":[{"id":42.0}]})", false},
      {R"({"success":true,"data":[{"id":"184467440737095516150"}]})", false},
      {R"({"success":true,"data":[{"id":"18446744073709551616"}]})", false},
      {R"({"success":true,"data":[{"id":"7"}]})", false},
      {R"({"success":true,"data":[{"id":"42"},{"id":"42"}]})", false},
      {R"({"success":true,"data":[]})", false},
      {R"({"success":"true","data":[{"id":"42"}]})", false},
      {R"({"success":true,"data":[{"id":"42","MySecret":1}]})", false},
      {R"({"success":true,"data":[{"id":"42","note":")" + secret + R"("}]})", false},
      {R"({"success":true,"data":[{"id":"42"}]} trailing)", false},
      // A repeated member, top level or nested, even with equal values:
      // which of the two MRR meant is unknown, so nothing is proven.
      {R"({"success":false,"success":true,"data":[{"id":"42"}]})", false},
      {R"({"success":true,"success":true,"data":[{"id":"42"}]})", false},
      {R"({"success":true,"data":[{"id":"7"}],"data":[{"id":"42"}]})", false},
      {R"({"success":true,"data":[{"id":"7","id":"42"}]})", false},
      {R"({"success":true,"data":[{"id":"42","note":{"a":1,"a":2}}]})", false},
      {R"({"success":true,"\u0073uccess":false,"data":[{"id":"42"}]})", false},
  };
  // Starts above the nonce 1 already used on this fake, and every case takes the next one.
  std::int64_t nonce = 10;
  for (const Case& c : cases) {
    fake_->reply_next_with(c.body, "/rig/batch");
    const auto outcome = write(input(nonce++));
    if (c.written) {
      ASSERT_TRUE(outcome.ok()) << c.body;
      EXPECT_EQ(outcome->result, ListingWriteResult::Written) << c.body;
      EXPECT_EQ(outcome->response_digest, sha256_hex(c.body));
    } else {
      ASSERT_FALSE(outcome.ok()) << c.body;
      // A body that proves nothing is not a refusal: MRR may have made the change, so the caller
      // must not treat it as rejected.
      EXPECT_EQ(outcome.error().kind, K::Undetermined) << c.body;
    }
  }
}

// MRR answers a batch call item by item: an item that says no success, or
// gives a reason without saying success, is MRR's definite refusal of the
// update, whatever the envelope says; MRR's reason is kept once screened.
TEST_F(MrrWrite, ARefusedBatchItemIsADefiniteRefusalWithMrrsMessage) {
  testing::FakeMrrModes modes;
  modes.refuse_batch_item = "Price below the minimum for this algorithm";
  // The refusal has to be recognised whether MRR sends ids as text or as numbers.
  for (bool numeric : {false, true}) {
    modes.numeric_ids = numeric;
    fake_->set_modes(modes);
    const auto outcome = write(input(numeric ? 2 : 1));
    ASSERT_TRUE(outcome.ok()) << marketplace_error_text(outcome.error());
    ASSERT_EQ(outcome->result, ListingWriteResult::Answered);
    EXPECT_EQ(outcome->answer->outcome_kind, AttemptOutcomeKind::Rejected);
    EXPECT_EQ(outcome->answer->provider_status, 200);
    EXPECT_TRUE(outcome->answer->response_digest.has_value());
    EXPECT_EQ(outcome->message, "Price below the minimum for this algorithm");
  }
  EXPECT_EQ(fake_->writes_applied(), 0U);
  EXPECT_EQ(fake_->requests().size(), 2U);  // one POST each, nothing resent

  // The envelope's own refusal keeps its message too.
  fake_->set_modes({});
  fake_->fail_next(FakeMrrFault::Refused);
  // The arrow works on a refusal because Answered is a value of the result, not an error.
  EXPECT_EQ(write(input(3))->message, "Rig update rejected");
}

TEST_F(MrrWrite, BatchItemRules) {
  struct Case {
    std::string data;
    ListingWriteBodyKind kind;
    std::string message;
  };
  const std::string key = fake_->account().api_key;
  // A refusal may leave out the id, since a lone item can only mean the one rig sent, but an id
  // that is wrong or unreadable proves nothing. A message without a success member counts as a
  // refusal; beside success true it is dropped. A success that is text or null, or a second item,
  // leaves the outcome open.
  const std::vector<Case> cases = {
      {R"([{"id":"42","success":false,"message":"Rig is disabled"}])", ListingWriteBodyKind::Refused,
       "Rig is disabled"},
      {R"([{"id":42,"success":false}])", ListingWriteBodyKind::Refused, ""},
      {R"([{"success":false,"message":"No such rig"}])", ListingWriteBodyKind::Refused, "No such rig"},
      {R"([{"id":"42","message":"Rate too low"}])", ListingWriteBodyKind::Refused, "Rate too low"},
      {R"([{"id":"42","success":true,"message":"Updated"}])", ListingWriteBodyKind::Written, ""},
      {R"([{"id":"42","success":true}])", ListingWriteBodyKind::Written, ""},
      {R"([{"id":"7","success":true}])", ListingWriteBodyKind::Undetermined, ""},
      {R"([{"id":"7","success":false,"message":"Rig is disabled"}])", ListingWriteBodyKind::Undetermined, ""},
      {R"([{"id":"x","success":false}])", ListingWriteBodyKind::Undetermined, ""},
      {R"([{"id":"42","success":"false"}])", ListingWriteBodyKind::Undetermined, ""},
      {R"([{"id":"42","success":null,"message":"x"}])", ListingWriteBodyKind::Undetermined, ""},
      {R"([{"success":false},{"success":false}])", ListingWriteBodyKind::Undetermined, ""},
      // A reason that holds a credential word, the key or the signature is
      // not kept; the refusal stands.
      {R"([{"id":"42","success":false,"message":"bad api_key"}])", ListingWriteBodyKind::Refused, ""},
      {R"([{"id":"42","success":false,"message":"key )" + key + R"( refused"}])", ListingWriteBodyKind::Refused,
       ""},
      {R"([{"id":"42","success":false,"message":"sign 0123abcd refused"}])", ListingWriteBodyKind::Refused, ""},
  };
  // The third value is the signature that the last case repeats in its message.
  const MrrReplySecrets secrets{fake_->account().api_secret, key, "0123abcd"};
  for (const Case& c : cases) {
    // The envelope says success in every case, so the item alone decides the verdict. The reader
    // is called directly, without a request.
    const std::string body = R"({"success":true,"data":)" + c.data + "}";
    const ListingWriteBodyRead read = read_listing_write_reply(body, secrets, 42);
    EXPECT_EQ(read.kind, c.kind) << c.data;
    EXPECT_EQ(read.message, c.message) << c.data;
    // The digest is empty exactly when the reply is Undetermined, so a caller never gets a digest
    // for a body that settled nothing.
    EXPECT_EQ(read.response_digest.empty(), c.kind == ListingWriteBodyKind::Undetermined) << c.data;
  }
}

TEST_F(MrrWrite, A200ThatDoesNotSayJsonProvesNothing) {
  testing::FakeMrrModes modes;
  // Only the declared type is changed; the body is still the fake's usual answer, so the type has
  // to be checked before the body may count as proof.
  modes.reply_content_type = "text/html; charset=UTF-8";
  fake_->set_modes(modes);
  EXPECT_EQ(write(input()).error().kind, K::Undetermined);
  EXPECT_EQ(fake_->writes_applied(), 1U);  // MRR applied it; the readback decides
}

TEST_F(MrrWrite, ANonceRefusalIsNamedAsOne) {
  testing::FakeMrrModes modes;
  modes.nonce_floor = 1'700'000'000'000'000;  // another program counted microseconds
  fake_->set_modes(modes);
  const auto outcome = write(input(9));
  ASSERT_TRUE(outcome.ok()) << marketplace_error_text(outcome.error());
  ASSERT_EQ(outcome->result, ListingWriteResult::Answered);
  EXPECT_EQ(outcome->message, testing::kFakeMrrNonceRefusal);
  // The message by itself is enough to recognise the case, so a caller can build an error from the
  // outcome and ask the same question.
  EXPECT_TRUE(is_nonce_refusal(MarketplaceError{K::Refused, 0, outcome->message}));
  EXPECT_EQ(fake_->writes_applied(), 0U);
}

TEST_F(MrrWrite, NothingIsSentWhenTheBindingFailsOrAStopWasRequested) {
  ListingWriteInput other_permit = input();
  other_permit.claim.permit_id = "permit-other-0000000";
  EXPECT_EQ(write(std::move(other_permit)).error().kind, K::Refused);
  // The end of the authority is exclusive: at that very second the write is refused, although the
  // claim would run for another 30 seconds.
  EXPECT_EQ(write(input(), mrr_test::kNow + 30).error().kind, K::Refused);  // now == authority_until
  ListingWriteInput expired = input();
  // The claim's expiry is exclusive as well, so an expiry equal to now has already passed.
  expired.claim.expires_at = mrr_test::kNow;
  EXPECT_EQ(write(std::move(expired)).error().kind, K::Refused);
  EXPECT_EQ(write(input(0)).error().kind, K::InvalidRequest);
  ListingWriteInput no_secret = input();
  no_secret.credentials.api_secret = SecretText();
  EXPECT_EQ(write(std::move(no_secret)).error().kind, K::InvalidRequest);
  // This comes last because the flag stays up: any later write in this test would end as Cancelled
  // and hide the reason being checked.
  raise_cancel_flag(cancel_);
  EXPECT_EQ(write(input()).error().kind, K::Cancelled);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(MrrWrite, TheWriteGoesOnlyToThePermittedEndpointAsSigned) {
  // A permit naming another endpoint, even one MRR serves, is never sent.
  for (const char* endpoint : {"/rig/42", "/rig/batch/", "/RIG/BATCH", ""}) {
    // Built anew in each round, because the write consumes the input together with its lock
    // guards.
    ListingWriteInput other = input();
    // Ids and digests stay valid, so the endpoint is the only thing wrong. It must match exactly:
    // a trailing slash or capital letters are refused like another path.
    other.execution.listing_authority.endpoint = endpoint;
    EXPECT_EQ(write(std::move(other)).error().kind, K::Refused) << endpoint;
  }
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_EQ(fake_->writes_applied(), 0U);
}

}  // namespace
}  // namespace bw
