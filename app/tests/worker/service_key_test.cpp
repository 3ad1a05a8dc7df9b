/*
 * Runs build_service_key_set on one key text it must accept and four it must refuse, checking the
 * exact error of each refusal. The accepted key must give a set of one, found under
 * kServiceSigningKeyId.
 */
#include "app/worker/service_key.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/base64.h"

namespace bw {
namespace {

TEST(WorkerServiceKey, TheBuiltInKeyChecks) {
  const std::vector<std::uint8_t> zeros(32, 0);      // decodes, but is no valid point
  // One byte too few: this key is valid base64, so it is the length check that refuses it.
  const std::vector<std::uint8_t> short_key(31, 7);
  struct Case {
    std::string key;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", ""},
      {"", "compiled public key"},
      {"not base64!", "compiled public key"},
      {base64_encode(short_key), "32 bytes"},
      {base64_encode(zeros), "compiled Ed25519 public key"},
  };
  for (const Case& c : cases) {
    auto built = build_service_key_set(c.key);
    if (c.message.empty()) {
      ASSERT_TRUE(built) << c.key;
      EXPECT_EQ(built->size(), 1u);
      EXPECT_NE(built->find(kServiceSigningKeyId), nullptr);
    } else {
      ASSERT_FALSE(built) << c.key;
      EXPECT_EQ(built.error(), c.message) << c.key;
    }
  }
}

}  // namespace
}  // namespace bw
