// No freed heap block holds the API key, the API secret or a request
// signature: the program reads and saves credentials, signs and sends
// marketplace reads and a listing write against the fake marketplace, and
// every block freed meanwhile is searched for those bytes (the key and the
// secret also for every 12-byte window of them) before it goes back to the
// C library (testing/freed_search/).
//
// Only frees made on the test's thread are searched: the program's calls
// run there, while the fake marketplace serves on its own threads in this
// process and keeps its own (server side) copies of the key.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "app/tests/worker/production_worker.h"
#include "client/http/http_library.h"
#include "client/mrr/listing_write.h"
#include "client/tests/http/marketplace_error_support.h"
#include "core/tests/listing/listing_fixtures.h"
#include "platform/credentials/credential_document.h"
#include "testing/freed_search/freed_block_search.h"
#include "testing/sanitizer_build.h"

namespace search = bw::testing::freed_search;

namespace bw::worker_test {
namespace {

using namespace std::chrono_literals;

using SearchWindow = search::SearchThisThread;

class FreedSecretScan : public ProductionWorker {
 protected:
  void SetUp() override {
    if (testing::kAddressSanitizerBuild || !search::heap_is_searched()) {
      GTEST_SKIP() << "a sanitizer owns malloc and free";
    }
    ProductionWorker::SetUp();
    search::reset_needles();
    ASSERT_TRUE(search::add_text_and_windows(fake_mrr_->account().api_key));
    ASSERT_TRUE(search::add_text_and_windows(fake_mrr_->account().api_secret));
    key_and_secret_needles_ = search::needle_count();
    // Every signature the fake receives joins the search before it answers,
    // so the client's copies, freed after the reply, are searched for it.
    fake_mrr_->on_request([this](const testing::RecordedRequest& request) {
      if (auto sign = request.header("x-api-sign")) {
        if (!search::add_needle(*sign)) signatures_refused_.fetch_add(1);
      }
    });
    fake_mrr_->put_rig(testing::FakeMrr::sample_rig("42", fake_mrr_->account().owner));
  }

  void tick(std::chrono::seconds step) {
    pacing_.advance_seconds(static_cast<double>(step.count()));
    clock_.advance_monotonic(step);
    dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
  }

  // A price update of rig 42, signed by the nonce store's signer and sent
  // with its own agent, as the listing dispatch sends it.
  MrrResult<ListingWriteOutcome> write_listing() {
    const std::uint64_t now = wall_.now_unix_seconds();
    ListingWriteInput in;
    in.credentials.api_key = SecretText(fake_mrr_->account().api_key);
    in.credentials.api_secret = SecretText(fake_mrr_->account().api_secret);
    PreparedListingExecutionV2& e = in.execution;
    e.binding.provider_userid = fake_mrr_->account().userid;
    e.execution_id = "execution-1";
    e.permit_id = "permit-1";
    e.listing_authority = testing_listing::authority_for(testing_listing::price_operation(),
                                                         testing_listing::sample_snapshot(), now + 120);
    e.listing_authority_digest = std::string(64, 'a');
    e.authority_until = now + 120;
    in.claim.claim_id = "claim-1";
    in.claim.execution_id = e.execution_id;
    in.claim.permit_id = e.permit_id;
    in.claim.listing_authority_digest = e.listing_authority_digest;
    in.claim.body_digest = e.listing_authority.body_digest;
    in.claim.expires_at = now + 60;
    // Above every nonce the profile's store handed out before.
    in.reservation.nonce = 9'000'000'000'000'000'000;
    HttpAgentConfig config;
    config.timeout_seconds = 2;
    config.ca_bundle_path = pki_->ca_bundle_path();
    config.resolve = {fake_mrr_->resolve_entry()};
    const ListingWriteTarget target{config, fake_mrr_->api_base(), wall_};
    return send_listing_write(target, std::move(in), now, cancel_);
  }

  CancelFlag cancel_{false};
  // Signatures the search could not take (too long, or no slot left).
  std::atomic<std::size_t> signatures_refused_{0};
  std::size_t key_and_secret_needles_ = 0;
};

TEST_F(FreedSecretScan, TheSearchFindsACopyFreedUnwipedAndNoneOfOperatorDelete) {
  const std::string_view key = fake_mrr_->account().api_key;
  {
    const SearchWindow window;
    search::free_plain_copy(key);
  }
  EXPECT_EQ(search::hits(), 1U) << "a block freed unwiped is found";
  {
    const SearchWindow window;
    // A long text and a short one (kept inline, freed with nothing) both
    // go through the program's operator delete.
    std::string copy(key);
    copy += copy;
    (void)std::string(copy);
  }
  EXPECT_EQ(search::hits(), 0U) << search::hit_report();
  EXPECT_GT(search::searched(), 0U);
}

// Twelve bytes of a secret are a copy too, in the bytes it was sent in or
// in the UTF-16 a text field holds; and a needle longer than 64 bytes is
// searched for like any other.
TEST_F(FreedSecretScan, TheSearchFindsAnyTwelveBytesOfASecretAndLongNeedles) {
  const std::string_view key = fake_mrr_->account().api_key;
  std::u16string wide;
  for (const char c : key.substr(7, 6)) wide.push_back(static_cast<char16_t>(c));
  const std::string long_needle(200, 'q');
  ASSERT_TRUE(search::add_needle(long_needle));
  const std::string_view copies[] = {
      key.substr(3, search::kWindowBytes),
      std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * 2),
      long_needle,
  };
  for (const std::string_view copy : copies) {
    {
      const SearchWindow window;
      search::free_plain_copy(copy, 4);
    }
    EXPECT_EQ(search::hits(), 1U) << copy.size();
  }
  // Eleven bytes of the key are not enough to be told from chance.
  {
    const SearchWindow window;
    search::free_plain_copy(key.substr(3, search::kWindowBytes - 1));
  }
  EXPECT_EQ(search::hits(), 0U) << search::hit_report();
  EXPECT_FALSE(search::add_needle(std::string(search::kMaxNeedleBytes + 1, 'q')));
}

TEST_F(FreedSecretScan, SavingReadingSigningAndSendingLeaveNoSecretInFreedMemory) {
  run(CreateProfile{profile_folder_});
  {
    const SearchWindow window;
    // The settings handler's save: the probe's signed reads, the protected
    // credential document written, the owner's data read.
    run(good_pair(0));
    ASSERT_TRUE(worker_.snapshot.credentials_configured);
    // Opening reads and decodes the saved credential document; the tick
    // sends the paced owner read.
    run(CloseProfile{});
    run(OpenProfile{profile_folder_});
    tick(37s);
    EXPECT_EQ(worker_.owner_view->copy().rigs.size(), 3U);

    // The document in the clear, as a selected credentials.json is read.
    const CredentialDocument typed{SecretText(fake_mrr_->account().api_key),
                                   SecretText(fake_mrr_->account().api_secret)};
    auto text = encode_credential_document(typed);
    ASSERT_TRUE(text.ok());
    const std::string_view written = text->view();
    auto decoded = decode_credential_document(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->api_secret.view(), fake_mrr_->account().api_secret);

    const auto outcome = write_listing();
    ASSERT_TRUE(outcome.ok()) << marketplace_error_text(outcome.error());
    EXPECT_EQ(outcome->result, ListingWriteResult::Written);

    // The program lets go of everything it held: the worker, its
    // connections (OpenSSL's buffers with them) and the agent.
    dispatcher_.reset();
    services_ = nullptr;
    worker_ = ProfileWorker{};
    agent_.reset();
  }
  EXPECT_EQ(fake_mrr_->writes_applied(), 1U);
  EXPECT_EQ(signatures_refused_.load(), 0U) << "every signature was searched for";
  EXPECT_GE(search::needle_count(), key_and_secret_needles_ + 6) << "the signatures were searched for";
  EXPECT_GT(search::searched(), 1000U);
  EXPECT_EQ(search::hits(), 0U) << search::hit_report();
}

}  // namespace
}  // namespace bw::worker_test

int main(int argc, char** argv) {
  // libcurl starts with the program's wiping allocator before anything else
  // can start it, as the application starts it.
  if (!bw::start_http_library()) {
    std::fputs("libcurl could not be started\n", stderr);
    return 1;
  }
  search::prime_backtraces();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
