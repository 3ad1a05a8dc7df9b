#pragma once
// The nonce store a side-operations test opens beside its profile, apart
// from the fixture so that only the tests that open one need the store.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "profile/nonce_store/nonce_store.h"
#include "profile/tests/operations/side/side_operations_fixture.h"

namespace bw::side_ops_test {

inline NonceStore SideOperations::open_nonce(const std::string& api_key) {
  ::mkdir(nonce_dir_.sub("authority").c_str(), 0700);
  auto store = open_nonce_store_for_key(nonce_store_path(), api_key, nonce_services());
  EXPECT_TRUE(store.ok());
  return std::move(store).value();
}

}  // namespace bw::side_ops_test
