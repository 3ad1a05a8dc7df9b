/*
 * Checks how the selector's record is picked out of a list of payload entries. The first entry
 * with the Selector role decides, and later ones are not consulted. There are three outcomes: a
 * Changed error, success without a value when the selector was seen to be absent, and success with
 * the source's binding and digest.
 */
#include "profile/backup/layout_entry.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

PayloadEntry absent(PayloadRole role) { return {role, AbsentObserved{"/p/credential-location.json", {}}}; }

PayloadEntry copied(PayloadRole role, std::uint64_t index, bool verified = true) {
  OpaqueCopyCoverage copy;
  copy.source = {7, index, "/p/credential-location.json"};
  // The artifact has another index and path than the source, so a result that took its binding
  // from the artifact would fail the checks.
  copy.artifact = {7, index + 100, "/b/payloads/credential-location.json"};
  copy.sha256 = std::string(64, 'a');
  copy.verified = verified;
  return {role, copy};
}

PayloadEntry plaintext_reference(PayloadRole role) {
  PlaintextReferenceCoverage reference;
  reference.source = {7, 9, "/p/credential-location.json"};
  return {role, reference};
}

TEST(LayoutEntry, TheFirstSelectorEntryDecides) {
  struct Case {
    const char* what;
    std::vector<PayloadEntry> entries;
    bool changed;
    std::optional<std::uint64_t> file_index;  // none: no selector was recorded
  };
  // An unverified copy or a record that is neither a copy nor an absence gives the same Changed
  // error as having no selector entry at all.
  const Case cases[] = {
      {"no entries", {}, true, std::nullopt},
      {"no selector entry", {copied(PayloadRole::InstallationIdentity, 1)}, true, std::nullopt},
      {"selector absent", {copied(PayloadRole::InstallationIdentity, 1), absent(PayloadRole::Selector)}, false,
       std::nullopt},
      {"selector copied", {copied(PayloadRole::Selector, 3)}, false, 3},
      {"first of two", {copied(PayloadRole::Selector, 3), absent(PayloadRole::Selector)}, false, 3},
      {"absent before a copy", {absent(PayloadRole::Selector), copied(PayloadRole::Selector, 3)}, false,
       std::nullopt},
      {"unverified copy", {copied(PayloadRole::Selector, 3, false)}, true, std::nullopt},
      {"another kind of record", {plaintext_reference(PayloadRole::Selector)}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = find_layout_entry(c.entries);
    if (c.changed) {
      ASSERT_FALSE(found.ok()) << c.what;
      EXPECT_EQ(found.error().kind, StorageErrorKind::Changed) << c.what;
      continue;
    }
    ASSERT_TRUE(found.ok()) << c.what;
    // Success can hold an empty value, so this tells "absent" from "copied" before the value is
    // read.
    ASSERT_EQ(found->has_value(), c.file_index.has_value()) << c.what;
    if (!c.file_index) continue;
    EXPECT_EQ((*found)->binding.file_index, *c.file_index) << c.what;
    EXPECT_EQ((*found)->binding.volume_serial, 7U) << c.what;
    EXPECT_EQ((*found)->binding.resolved_path, "/p/credential-location.json") << c.what;
    EXPECT_EQ((*found)->sha256, std::string(64, 'a')) << c.what;
  }
}

}  // namespace
}  // namespace bw
