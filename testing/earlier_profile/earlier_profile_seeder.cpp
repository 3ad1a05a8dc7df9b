// The demonstration's earlier profile (`make demo-upgrade`): lays out a
// profile as an earlier version of the application kept it, in the one
// earlier data location the application looks for, before the application
// first starts, so that Copy and upgrade can be tried by hand and signed in
// right after it.
//
//   bw_earlier_profile_seeder --approval FILE
//
// It runs under the demonstration's XDG_CONFIG_HOME and XDG_DATA_HOME, which
// must be set, so that the owner's own protection key and data are never
// read or changed: the profile goes to $XDG_DATA_HOME/Velmorant/Brackenway,
// with a new installation identity and the demonstration marketplace's API
// key and secret. FILE receives that installation's binding, as the owner
// approved the earlier installation on the maker's site; the demonstration
// service reads it (bw_demo_server --approved-installation FILE). Exit
// codes: 0 made, 1 failed, 2 usage.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/storage/storage_paths.h"
#include "core/json/json.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"
#include "profile/signed_records/identity_binding.h"
#include "testing/demo_homes/demo_homes.h"
#include "testing/earlier_profile/earlier_profile.h"
#include "testing/fake_mrr/fake_mrr.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "Error: " << why << "\n"
            << "usage: bw_earlier_profile_seeder --approval FILE\n";
  return 2;
}

int failed(const std::string& why) {
  std::cerr << "Error: " << why << "\n";
  return 1;
}

// A new file of the owner only.
bool write_new_text(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool flushed = done == text.size() && ::fsync(fd) == 0;
  return ::close(fd) == 0 && flushed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string approval;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (i + 1 >= argc) return usage(word + " needs a value");
    const std::string value = argv[++i];
    if (word == "--approval") {
      approval = value;
    } else {
      return usage("unknown option " + word);
    }
  }
  if (approval.empty() || !std::filesystem::path(approval).is_absolute()) {
    return usage("--approval must name the approval file by an absolute path");
  }
  if (auto refused = bw::testing::demo_home_refusal()) return usage(*refused);

  // The vendor folder first: the application looks for exactly one earlier
  // location below it and makes nothing there itself.
  const std::string earlier = bw::earlier_location_candidate(std::getenv("XDG_DATA_HOME"));
  const std::string vendor = std::filesystem::path(earlier).parent_path().string();
  if (::mkdir(vendor.c_str(), 0700) != 0 && errno != EEXIST) {
    return failed("cannot create " + vendor + ": " + std::strerror(errno));
  }
  auto key_directory = bw::default_protection_key_directory();
  if (!key_directory) return failed("the protection key's folder is unknown");
  const bw::UserProtection protection(key_directory.value(), bw::system_random());

  std::array<std::uint8_t, 32> seed{};
  if (!bw::system_random().fill(seed)) return failed("no random bytes for the installation key");
  auto key = bw::IdentitySigningKey::from_seed(seed);
  std::fill(seed.begin(), seed.end(), std::uint8_t{0});
  if (!key) return failed("the installation key could not be made");
  const bw::testing::FakeMrrAccount account;
  auto credentials = bw::normalize_credential_pair(account.api_key, account.api_secret);
  if (!credentials) return failed("the demonstration's API key and secret do not check");

  if (auto laid_out = bw::testing::lay_out_earlier_profile(earlier, protection, *key, *credentials);
      !laid_out.empty()) {
    return failed("the earlier profile could not be made: " + laid_out);
  }
  const bw::IdentityBinding binding = bw::derive_identity_binding(key->public_key());
  const bw::Json approved = {{"installation_id", binding.installation_id},
                             {"public_key_b64", binding.public_key_b64}};
  if (!write_new_text(approval, approved.dump() + "\n")) return failed("cannot write " + approval);
  std::cout << "Laid out an earlier profile in " << earlier << "; installation " << binding.installation_id << "\n";
  return 0;
}
