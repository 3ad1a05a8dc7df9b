// No freed heap block holds the API key, the API secret or a request
// signature: the program reads and saves credentials, signs and sends
// marketplace reads and a listing write against the fake marketplace, and
// every block freed meanwhile is searched for those bytes before it goes
// back to the C library.
//
// This program replaces free and realloc (glibc's own are reached through
// __libc_free and __libc_malloc). operator delete is the application's own
// wiping one, linked here as in the application; it gives every block back
// through free, so the blocks of operator new are searched as well.
// libcurl's allocator and OpenSSL's end in free too.
//
// Only frees made on the test's thread are searched: the program's calls
// run there, while the fake marketplace serves on its own threads in this
// process and keeps its own (server side) copies of the key.
//
// A sanitizer owns malloc and free, so under AddressSanitizer or
// ThreadSanitizer nothing is replaced and the test is skipped.

#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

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
#include "core/tests/listing/listing_fixtures.h"
#include "platform/credentials/credential_document.h"
#include "testing/sanitizer_build.h"

namespace {

// The searched texts live in static storage: the search itself keeps no
// heap copy of them.
constexpr std::size_t kMaxNeedles = 64;
constexpr std::size_t kNeedleBytes = 64;
struct Needle {
  char bytes[kNeedleBytes];
  std::size_t size;
};
Needle g_needles[kMaxNeedles];
std::atomic<std::size_t> g_reserved{0};
std::atomic<std::size_t> g_published{0};

constexpr std::size_t kMaxTraces = 6;
constexpr int kFrames = 32;
struct Hit {
  void* frames[kFrames];
  int depth;
  std::size_t needle;
  std::size_t block_size;
};
Hit g_traces[kMaxTraces];
std::atomic<std::size_t> g_hits{0};
std::atomic<std::size_t> g_searched{0};

thread_local bool t_searching = false;
thread_local bool t_inside = false;

void add_needle(std::string_view text) {
  if (text.empty() || text.size() > kNeedleBytes) return;
  const std::size_t slot = g_reserved.fetch_add(1);
  if (slot >= kMaxNeedles) return;
  std::memcpy(g_needles[slot].bytes, text.data(), text.size());
  g_needles[slot].size = text.size();
  // Slots are published in order, so a reader sees only whole needles.
  std::size_t expected = slot;
  while (!g_published.compare_exchange_weak(expected, slot + 1, std::memory_order_release)) {
    expected = slot;
  }
}

// Unused where a sanitizer owns the heap and nothing is replaced.
[[maybe_unused]] void search(const void* block, std::size_t size) {
  if (!t_searching || t_inside || block == nullptr || size == 0) return;
  t_inside = true;
  g_searched.fetch_add(1, std::memory_order_relaxed);
  const std::size_t count = g_published.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    if (::memmem(block, size, g_needles[i].bytes, g_needles[i].size) == nullptr) continue;
    const std::size_t n = g_hits.fetch_add(1);
    if (n < kMaxTraces) {
      g_traces[n].depth = ::backtrace(g_traces[n].frames, kFrames);
      g_traces[n].needle = i;
      g_traces[n].block_size = size;
    }
    break;
  }
  t_inside = false;
}

}  // namespace

#ifndef BW_SANITIZER_OWNS_HEAP
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);

void free(void* block) noexcept {
  if (block != nullptr) search(block, ::malloc_usable_size(block));
  __libc_free(block);
}

// A block that moves is searched as it is freed; one that shrinks keeps
// its place, and the tail glibc would have freed is searched.
void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return __libc_malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  const std::size_t held = ::malloc_usable_size(block);
  if (size <= held) {
    search(static_cast<char*>(block) + size, held - size);
    return block;
  }
  void* grown = __libc_malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, held);
  free(block);
  return grown;
}
}  // extern "C"
#endif

namespace bw::worker_test {
namespace {

using namespace std::chrono_literals;

// Searches the frees of this thread while it lives.
class SearchWindow {
 public:
  SearchWindow() {
    g_hits = 0;
    g_searched = 0;
    t_searching = true;
  }
  ~SearchWindow() { t_searching = false; }
  SearchWindow(const SearchWindow&) = delete;
  SearchWindow& operator=(const SearchWindow&) = delete;
};

std::string hit_report() {
  std::string report = std::to_string(g_hits.load()) + " freed blocks held a secret:\n";
  const std::size_t shown = std::min<std::size_t>(g_hits.load(), kMaxTraces);
  for (std::size_t i = 0; i < shown; ++i) {
    report += "block of " + std::to_string(g_traces[i].block_size) + " bytes held needle " +
              std::to_string(g_traces[i].needle) + ", freed at:\n";
    char** names = ::backtrace_symbols(g_traces[i].frames, g_traces[i].depth);
    for (int f = 0; names != nullptr && f < g_traces[i].depth; ++f) report += std::string("  ") + names[f] + "\n";
    std::free(names);
  }
  return report;
}

class FreedSecretScan : public ProductionWorker {
 protected:
  void SetUp() override {
    if (testing::kAddressSanitizerBuild || kHeapOwned) GTEST_SKIP() << "a sanitizer owns malloc and free";
    ProductionWorker::SetUp();
    g_reserved = 0;
    g_published = 0;
    add_needle(fake_mrr_->account().api_key);
    add_needle(fake_mrr_->account().api_secret);
    // Every signature the fake receives joins the search before it answers,
    // so the client's copies, freed after the reply, are searched for it.
    fake_mrr_->on_request([](const testing::RecordedRequest& request) {
      if (auto sign = request.header("x-api-sign")) add_needle(*sign);
    });
    fake_mrr_->put_rig(testing::FakeMrr::sample_rig("42", fake_mrr_->account().owner));
  }

  void tick(std::chrono::seconds step) {
    pacing_.advance_seconds(static_cast<double>(step.count()));
    clock_.advance(step);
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

#ifdef BW_SANITIZER_OWNS_HEAP
  static constexpr bool kHeapOwned = true;
#else
  static constexpr bool kHeapOwned = false;
#endif
  CancelFlag cancel_{false};
};

TEST_F(FreedSecretScan, TheSearchFindsACopyFreedUnwipedAndNoneOfOperatorDelete) {
  const std::string_view key = fake_mrr_->account().api_key;
  {
    const SearchWindow window;
    void* plain = std::malloc(key.size());
    std::memcpy(plain, key.data(), key.size());
    std::free(plain);
  }
  EXPECT_EQ(g_hits.load(), 1U) << "a block freed unwiped is found";
  {
    const SearchWindow window;
    // A long text and a short one (kept inline, freed with nothing) both
    // go through the program's operator delete.
    std::string copy(key);
    copy += copy;
    (void)std::string(copy);
  }
  EXPECT_EQ(g_hits.load(), 0U) << hit_report();
  EXPECT_GT(g_searched.load(), 0U);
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
  EXPECT_GE(g_published.load(), 8U) << "the key, the secret and the signatures were searched for";
  EXPECT_GT(g_searched.load(), 1000U);
  EXPECT_EQ(g_hits.load(), 0U) << hit_report();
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
  // The first backtrace loads the unwinder, which allocates: not inside a
  // free.
  void* frames[4];
  (void)::backtrace(frames, 4);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
