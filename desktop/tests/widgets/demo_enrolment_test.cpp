// The demonstration service's enrolment of the demo profile's installation,
// or of the earlier installation an upgrade's approval file names: the
// binding is taken only when its id is the one its key derives.
#include "testing/demo_server/installation_enrolment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "profile/signed_records/identity_binding.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

// The intent file wraps the binding in an outer object under "installation". The approval file
// written below is the bare binding.
void write_intent(const std::string& folder, const Json& installation) {
  const Json intent{{"schema", 1}, {"installation", installation}, {"ciphertext_b64", "AAAA"}};
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a reader opens it. Opening it again replaces the earlier content.
  std::ofstream(folder + "/native-initialization-intent.json") << intent.dump();
}

void write_approval(const std::string& file, const Json& installation) {
  std::ofstream(file, std::ios::trunc) << installation.dump();
}

// Bindings neither reader takes.
std::vector<Json> refused_bindings(const IdentityBinding& binding) {
  // A well-formed id that belongs to another key. Each binding below breaks one thing: the id does
  // not match the key, the key is not base64, there is an extra member, or the id is a number.
  const IdentityBinding other = derive_identity_binding(testing::service_key().public_key());
  return {
      Json{{"installation_id", other.installation_id}, {"public_key_b64", binding.public_key_b64}},
      Json{{"installation_id", binding.installation_id}, {"public_key_b64", "not base64"}},
      Json{{"installation_id", binding.installation_id}, {"public_key_b64", binding.public_key_b64}, {"x", 1}},
      Json{{"installation_id", 7}, {"public_key_b64", binding.public_key_b64}},
  };
}

TEST(DemoEnrolment, TakesTheProfilesBindingOnlyWhenItChecks) {
  testing::TempDir dir;
  EXPECT_FALSE(testing::read_enrolled_installation(dir.path()).has_value()) << "no profile yet";

  const Ed25519PublicKey key = testing::installation_key().public_key();
  const IdentityBinding binding = derive_identity_binding(key);
  // The good binding goes first: it proves that the rest of the file is acceptable, so the
  // refusals below are due to the binding alone.
  write_intent(dir.path(), Json{{"installation_id", binding.installation_id}, {"public_key_b64", binding.public_key_b64}});
  const auto enrolled = testing::read_enrolled_installation(dir.path());
  ASSERT_TRUE(enrolled.has_value());
  // The reader returns the decoded key itself, not its base64 text or the id.
  EXPECT_EQ(*enrolled, key);

  for (const Json& installation : refused_bindings(binding)) {
    // Overwrites the accepted file, so the reader has to judge what is there now and cannot pass
    // on the earlier key.
    write_intent(dir.path(), installation);
    EXPECT_FALSE(testing::read_enrolled_installation(dir.path()).has_value()) << installation.dump();
  }
}

TEST(DemoEnrolment, TakesAnApprovedEarlierInstallationOnlyWhenItChecks) {
  testing::TempDir dir;
  // This reader takes the path of the file, whereas the one above takes the profile's folder and
  // finds the file in it.
  const std::string file = dir.path() + "/approved-installation.json";
  EXPECT_FALSE(testing::read_approved_installation(file).has_value()) << "no approval yet";

  const Ed25519PublicKey key = testing::installation_key().public_key();
  const IdentityBinding binding = derive_identity_binding(key);
  write_approval(file, Json{{"installation_id", binding.installation_id}, {"public_key_b64", binding.public_key_b64}});
  const auto approved = testing::read_approved_installation(file);
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(*approved, key);

  // The same four bindings as for the profile, so both readers are held to the same rules.
  for (const Json& installation : refused_bindings(binding)) {
    write_approval(file, installation);
    EXPECT_FALSE(testing::read_approved_installation(file).has_value()) << installation.dump();
  }
}

}  // namespace
}  // namespace bw
