/*
 * Opens an API key's nonce store in the fixture's own folder and makes the journal binding from
 * it.
 */
#include "profile/tests/operations/side/side_nonce_store.h"

#include <sys/stat.h>

#include <utility>

namespace bw::side_ops_test {

NonceStore SideOperations::open_nonce(const std::string& api_key) {
  ::mkdir(nonce_dir_.sub("authority").c_str(), 0700);
  // The folder may exist already, so the store can be opened repeatedly.
  auto store = open_nonce_store_for_key(nonce_store_path(), api_key, nonce_services());
  EXPECT_TRUE(store.ok());
  return std::move(store).value();
}

ProfileResult<NonceStoreBinding> SideOperations::nonce_binding(const std::string& api_key) {
  NonceStore store = open_nonce(api_key);
  return make_nonce_store_binding(std::string(32, 'a'), store.file);
}

}  // namespace bw::side_ops_test
