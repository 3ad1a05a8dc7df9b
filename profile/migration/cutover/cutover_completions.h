#pragma once
// The two completion files of a cutover attempt, both in its backup folder:
// selector-complete.json, written once the profile has its credential
// selector, and cutover-complete.json, written after the commit. Each
// records the digest of cutover-intent.json; the commit's completion also
// records the digest of the selector completion, so the three files form
// one chain.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/file_binding.h"
#include "profile/migration/cutover/cutover_files.h"

namespace bw {

struct SelectorCompletion {
  std::uint32_t schema = 1;
  std::string attempt;
  std::string intent_sha256;
  FileBinding selector;         // the published or the existing credential-location.json
  std::string metadata_sha256;  // of the selector's content
};

struct SqlCompletion {
  std::uint32_t schema = 1;
  std::string attempt;
  std::string intent_sha256;
  std::string selector_completion_sha256;
  FileBinding database;  // the source store's customer.sqlite3
  std::uint64_t generation = 0;
  std::uint64_t committed_at = 0;  // the intent's requested_at
};

// Equal as JSON values: every member, paths byte for byte.
bool same_sql_completion(const SqlCompletion& a, const SqlCompletion& b);

// Compact text in member order; failures as take_cutover_text.
StorageResult<std::string> serialize_selector_completion(const SelectorCompletion& completion);
StorageResult<std::string> serialize_sql_completion(const SqlCompletion& completion);

// The new file, written with write_cutover_file.
StorageResult<DigestedFile> write_selector_completion(std::string_view path, const SelectorCompletion& completion);
StorageResult<DigestedFile> write_sql_completion(std::string_view path, const SqlCompletion& completion);

// Types only: an object of exactly the members in any order or an array of
// all of them in order, white space around it. Every refusal is the
// mismatch error.
StorageResult<SelectorCompletion> read_selector_completion(std::string_view bytes);
StorageResult<SqlCompletion> read_sql_completion(std::string_view bytes);

}  // namespace bw
