/*
 * Builds a complete small profile in a temporary folder and the request that backs it up. The
 * constructor writes every file through the program's own encoders, so a capture can decode them
 * with the same protection object. Tests then add, replace or delete files before calling request.
 * The object must outlive the backups made from it, since it owns both the folder and the keys.
 */
#pragma once
// A profile folder a permitted backup can be taken of: a small customer
// database, a protected installation identity, credentials (protected, or a
// plaintext credentials.json named by the selector), a local miners list,
// shutdown receipts and an optional provider budget store.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/credentials/credential_document.h"
#include "platform/identity/installation_identity.h"
#include "platform/protect/user_protection.h"
#include "profile/backup/permitted_backup.h"
#include "profile/tests/backup/backup_test_support.h"
#include "testing/fake_random.h"
#include "testing/temp_dir.h"

namespace bw::backup_test {

// A recognisable text that is written as the secret of plaintext credentials, so a test can search
// a backup's bytes for it.
inline constexpr std::string_view kPlainSecret = "SECRETplaintextNeverCopied0123";

// The length comes from the span, so protected bytes containing zeros are written whole.
inline void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  testing::write_text_file(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class BackupProfile {
 public:
  // Leaves exactly one form of credentials: either a document in the outside folder with a
  // selector pointing to it, or a protected file in the profile and no selector. EXPECT_ is used
  // because gtest's ASSERT_ macros cannot be used in a constructor.
  explicit BackupProfile(bool plaintext_credentials) {
    ::mkdir(profile.c_str(), 0700);
    ::mkdir(outside.c_str(), 0700);
    make_sized_customer_database(profile + "/customer.sqlite3", 200);
    auto identity = create_identity_document(protection, random);
    EXPECT_TRUE(identity);
    write_bytes(profile + "/brackenway-identity.dpapi", *identity);
    auto pair = normalize_credential_pair("KEYabcdefgh01234", plaintext_credentials ? std::string(kPlainSecret)
                                                                                  : "SECRETabcdefgh01234");
    EXPECT_TRUE(pair);
    if (plaintext_credentials) {
      auto text = encode_credential_document(*pair);
      EXPECT_TRUE(text);
      // Lies outside the profile, so a copy of the profile folder alone would not contain it.
      const std::string path = outside + "/credentials.json";
      testing::write_text_file(path, std::string(text->view()));
      auto location = encode_credential_location({path, CredentialProtection::Plaintext});
      EXPECT_TRUE(location);
      testing::write_text_file(profile + "/credential-location.json", *location);
    } else {
      auto bytes = protect_credentials(protection, *pair);
      EXPECT_TRUE(bytes);
      write_bytes(profile + "/credentials.dpapi", *bytes);
    }
    testing::write_text_file(profile + "/local-miners-v1.json", "[]");
    ::mkdir((profile + "/shutdown-receipts").c_str(), 0700);
    testing::write_text_file(profile + "/shutdown-receipts/1-2-complete.json",
                             R"({"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":5,"provider_retry":false})");
    // Named like a finished receipt but with the phase running, so the content and not the name
    // has to rule it out.
    testing::write_text_file(profile + "/shutdown-receipts/1-3-complete.json", R"({"phase":"running"})");
  }

  PermittedBackupRequest request(const std::string& root) const {
    PermittedBackupRequest r;
    r.profile_folder = profile;
    // Nothing here creates the authority folder, so the nonce store is absent unless a test makes
    // it.
    r.nonce_store_path = dir.sub("authority/provider-nonce.sqlite3");
    r.backup_root = root;
    // The same for each request; a test that takes several backups of one profile can set its own.
    r.attempt_id = "0123456789abcdef0123456789abcdef";
    return r;
  }

  // Declaration order matters: the paths and the key folder are derived from dir, and protection
  // is given random, so both have to be constructed before their users and destroyed after them.
  testing::TempDir dir{"bw-backup"};
  std::string profile = dir.sub("profile");
  std::string outside = dir.sub("outside");
  testing::ScriptedRandom random;
  UserProtection protection{dir.sub("keys"), random};
};

// Every byte of every regular file below `root`, concatenated.
inline std::string all_bytes_below(const std::string& root) {
  std::string out;
  // The order of the walk is unspecified, so the result suits a search for some text but not a
  // comparison of two folders.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out += testing::read_text_file(entry.path().string());
  }
  return out;
}

}  // namespace bw::backup_test
