/*
 * Builds one fixed CutoverIntent in memory, in one of two shapes: with a publication and its
 * metadata digest, or with an original selector marked present. The digests are runs of a single
 * character, so a test that compares real hashes or keys has to put derived values in their place
 * first.
 */
#pragma once
// A complete cutover intent with plausible values, for the record tests.

#include <string>

#include "profile/migration/cutover/cutover_intent.h"

namespace bw::testing {

inline std::string hex_run(char c, std::size_t n) { return std::string(n, c); }

inline CutoverIntent sample_cutover_intent(bool with_publication) {
  CutoverIntent intent;
  intent.attempt = hex_run('a', 32);
  intent.profile = {7, 100, "/p/profile"};
  intent.database = {7, 101, "/p/profile/customer.sqlite3"};
  intent.installation = {hex_run('1', 64), std::string(43, 'A') + "="};
  // The attempt is copied into the folder name and the last field, so changing intent.attempt
  // afterwards leaves both at the old value.
  intent.backup = {{7, 200, "/b/brackenway-recovery-" + intent.attempt + "/manifest.json"}, hex_run('2', 64), 4096,
                   intent.attempt};
  intent.mode = {CutoverModeKind::SchemaV2, 0};
  intent.requested_at = 1700000000;
  intent.selection = {{7, 102, "/p/profile/credentials.dpapi"}, CredentialProtection::Dpapi};
  if (with_publication) {
    SelectorRecord record;
    record.attempt = intent.attempt;
    record.profile = intent.profile;
    record.credential = intent.selection.binding;
    record.temporary = {7, 103, "/p/profile/.bw-selector-" + intent.attempt + ".tmp"};
    record.destination = "/p/profile/credential-location.json";
    record.metadata = {'{', '}'};
    intent.publication = record;
    intent.publication_metadata_sha256 = hex_run('3', 64);
  } else {
    intent.original_selector = {true, {7, 104, "/p/profile/credential-location.json"}, hex_run('4', 64)};
  }
  return intent;
}

}  // namespace bw::testing
