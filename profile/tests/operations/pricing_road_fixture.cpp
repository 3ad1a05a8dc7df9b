/*
 * Prepares the pricing tests. The nonce store is opened first because its file goes into the
 * binding that journals are started with; the profile handle follows. If an ASSERT fails on the
 * way, handle_ stays empty.
 */
#include "profile/tests/operations/pricing_road_fixture.h"

#include <sys/stat.h>

#include <utility>

#include "profile/nonce_store/nonce_store.h"

namespace bw::pricing_ops_test {

void PricingRoad::SetUp() {
  VerifiedProfile::SetUp();
  ::mkdir(nonce_dir_.sub("authority").c_str(), 0700);
  auto store = open_nonce_store_for_key(nonce_path(), kApiKey, services());
  ASSERT_TRUE(store.ok());
  auto made = make_nonce_store_binding(std::string(32, 'a'), store->file);
  ASSERT_TRUE(made.ok());
  binding_of_store_ = *made;
  auto opened = open();
  ASSERT_TRUE(opened.ok());
  auto handle = ProfileHandle::open_store(std::move(*opened), admission(), {});
  ASSERT_TRUE(handle.ok());
  handle_.emplace(std::move(*handle));
}

}  // namespace bw::pricing_ops_test
