/*
 * Seals signing keys into protected identity documents and checks that just one of them passes for
 * the expected binding. A blob passes when it opens under the same user protection and holds the
 * key from which the binding is derived. Failing either way gives the same error kind, Binding.
 */
#include "profile/signed_records/installation_binding_check.h"

#include <gtest/gtest.h>

#include "core/util/hex.h"
#include "platform/identity/installation_identity.h"
#include "testing/fake_random.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"
#include "testing/hex_decode.h"

namespace bw {
namespace {

class InstallationBindingCheck : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> custody_blob(const UserProtection& protection, const char* seed_hex) {
    auto seed = from_hex(seed_hex).value();
    auto key = IdentitySigningKey::from_seed(seed).value();
    return encode_identity_document(protection, key, nullptr).value();
  }

  // Members are built in declaration order, and protection_ takes a path from dir_ and a reference
  // to random_, so both must stay declared before it.
  testing::TempDir dir_;
  testing::ScriptedRandom random_;
  UserProtection protection_{dir_.path() + "/user-key", random_};
  const IdentityBinding expected_ =
      derive_identity_binding(testing::installation_key().public_key());
};

TEST_F(InstallationBindingCheck, AcceptsOnlyTheAdmittedInstallationsBlob) {
  const auto own = custody_blob(protection_, testing::kInstallationSeedHex);
  EXPECT_TRUE(verify_installation_binding(protection_, own, expected_).ok());

  auto damaged = own;
  // Guards the at(40) below, which flips a single bit.
  ASSERT_GT(damaged.size(), 40U);
  damaged.at(40) ^= 1;
  UserProtection other_user(dir_.path() + "/other-user-key", random_);
  // Protected with the right user key, so this one gets past the opening step and fails as an
  // identity document.
  const std::vector<std::uint8_t> not_a_document = {'{', '}'};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> blob;
  };
  const Case cases[] = {
      {"another installation's key", custody_blob(protection_, testing::kServiceSeedHex)},
      {"another user's protection", custody_blob(other_user, testing::kInstallationSeedHex)},
      {"damaged blob", damaged},
      {"protected text that is no identity", protection_.protect(not_a_document, "x").value()},
      {"empty blob", {}},
  };
  for (const auto& c : cases) {
    auto checked = verify_installation_binding(protection_, c.blob, expected_);
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error().kind, ProfileErrorKind::Binding) << c.what;
  }
}

}  // namespace
}  // namespace bw
