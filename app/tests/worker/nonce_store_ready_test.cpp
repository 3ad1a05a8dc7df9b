// Readying the provider nonce store before an automatic cycle starts, on
// the worker's road over a real profile: the selected key's store is opened
// and kept in the handle; without an admitted store nothing is
// readied; credentials that cannot be read end the step.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "app/pricing/automatic/cycle_road.h"
#include "app/tests/worker/review_apply_road.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"

namespace bw::review_test {
namespace {

class ReadyNonceStore : public ReviewApplyRoad {
 protected:
  MarketplaceAccess access(std::optional<std::string> path, CredentialReader reader) {
    return MarketplaceAccess{mrr_config_,      mrr_->api_base(), reply_clock_,
                             std::move(reader), nonce_services(), std::move(path),
                             cancel_};
  }

  std::atomic<bool> cancel_{false};
};

TEST_F(ReadyNonceStore, TheSelectedKeysStoreIsOpenedAndKeptInTheHandle) {
  ProfileHandle& handle = profile_->handle();
  ASSERT_FALSE(handle.nonce_stores().selected_key.has_value());
  ASSERT_TRUE(ready_provider_nonce_store(handle, access(nonce_store_path(), credentials())));
  ASSERT_TRUE(handle.nonce_stores().selected_key.has_value());
  EXPECT_TRUE(matches_nonce_store(*handle.nonce_stores().selected_key, nonce_store_path(), account_.api_key));
  // Readied again, the store serves as it is.
  ASSERT_TRUE(ready_provider_nonce_store(handle, access(nonce_store_path(), credentials())));
  EXPECT_TRUE(matches_nonce_store(*handle.nonce_stores().selected_key, nonce_store_path(), account_.api_key));
}

TEST_F(ReadyNonceStore, NothingIsReadiedWithoutAnAdmittedStore) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"no store", std::nullopt},
      {"empty path", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ready_provider_nonce_store(profile_->handle(), access(c.path, credentials())));
    EXPECT_FALSE(profile_->handle().nonce_stores().selected_key.has_value());
  }
}

TEST_F(ReadyNonceStore, CredentialsThatCannotBeReadEndTheStep) {
  CredentialReader missing = []() -> StorageResult<CredentialDocument> {
    return storage_error(ProfileError{ProfileErrorKind::CredentialsNotConfigured});
  };
  const StorageStatus readied = ready_provider_nonce_store(profile_->handle(), access(nonce_store_path(), missing));
  ASSERT_FALSE(readied);
  EXPECT_EQ(readied.error().kind, StorageErrorKind::Profile);
  EXPECT_FALSE(profile_->handle().nonce_stores().selected_key.has_value());
}

}  // namespace
}  // namespace bw::review_test
