// The demonstration service's enrolment of the demo profile's installation:
// the binding the profile names is taken only when its id is the one its
// key derives.
#include "testing/demo_server/installation_enrolment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json/json.h"
#include "profile/signed_records/identity_binding.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

void write_intent(const std::string& folder, const Json& installation) {
  const Json intent{{"schema", 1}, {"installation", installation}, {"ciphertext_b64", "AAAA"}};
  std::ofstream(folder + "/native-initialization-intent.json") << intent.dump();
}

TEST(DemoEnrolment, TakesTheProfilesBindingOnlyWhenItChecks) {
  testing::TempDir dir;
  EXPECT_FALSE(testing::read_enrolled_installation(dir.path()).has_value()) << "no profile yet";

  const Ed25519PublicKey key = testing::installation_key().public_key();
  const IdentityBinding binding = derive_identity_binding(key);
  write_intent(dir.path(), Json{{"installation_id", binding.installation_id}, {"public_key_b64", binding.public_key_b64}});
  const auto enrolled = testing::read_enrolled_installation(dir.path());
  ASSERT_TRUE(enrolled.has_value());
  EXPECT_EQ(*enrolled, key);

  const IdentityBinding other = derive_identity_binding(testing::service_key().public_key());
  const Json refused[] = {
      Json{{"installation_id", other.installation_id}, {"public_key_b64", binding.public_key_b64}},
      Json{{"installation_id", binding.installation_id}, {"public_key_b64", "not base64"}},
      Json{{"installation_id", binding.installation_id}, {"public_key_b64", binding.public_key_b64}, {"x", 1}},
      Json{{"installation_id", 7}, {"public_key_b64", binding.public_key_b64}},
  };
  for (const Json& installation : refused) {
    write_intent(dir.path(), installation);
    EXPECT_FALSE(testing::read_enrolled_installation(dir.path()).has_value()) << installation.dump();
  }
}

}  // namespace
}  // namespace bw
