#include "profile/migration/cutover/cutover_completions.h"

#include <utility>

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "profile/migration/cutover/binding_values.h"

namespace bw {
namespace {

bool same_binding_value(const FileBinding& a, const FileBinding& b) {
  return a.volume_serial == b.volume_serial && a.file_index == b.file_index && a.resolved_path == b.resolved_path;
}

}  // namespace

bool same_sql_completion(const SqlCompletion& a, const SqlCompletion& b) {
  return a.schema == b.schema && a.attempt == b.attempt && a.intent_sha256 == b.intent_sha256 &&
         a.selector_completion_sha256 == b.selector_completion_sha256 && same_binding_value(a.database, b.database) &&
         a.generation == b.generation && a.committed_at == b.committed_at;
}

StorageResult<std::string> serialize_selector_completion(const SelectorCompletion& completion) {
  CompactWriter w;
  w.begin_object();
  w.key("schema").u64(completion.schema);
  w.key("attempt").text(completion.attempt);
  w.key("intent_sha256").text(completion.intent_sha256);
  write_file_binding(w, "selector", completion.selector);
  w.key("metadata_sha256").text(completion.metadata_sha256);
  w.end_object();
  return take_cutover_text(w);
}

StorageResult<std::string> serialize_sql_completion(const SqlCompletion& completion) {
  CompactWriter w;
  w.begin_object();
  w.key("schema").u64(completion.schema);
  w.key("attempt").text(completion.attempt);
  w.key("intent_sha256").text(completion.intent_sha256);
  w.key("selector_completion_sha256").text(completion.selector_completion_sha256);
  write_file_binding(w, "database", completion.database);
  w.key("generation").u64(completion.generation);
  w.key("committed_at").u64(completion.committed_at);
  w.end_object();
  return take_cutover_text(w);
}

StorageResult<DigestedFile> write_selector_completion(std::string_view path, const SelectorCompletion& completion) {
  BW_TRY(auto text, serialize_selector_completion(completion));
  return write_cutover_file(path, text);
}

StorageResult<DigestedFile> write_sql_completion(std::string_view path, const SqlCompletion& completion) {
  BW_TRY(auto text, serialize_sql_completion(completion));
  return write_cutover_file(path, text);
}

StorageResult<SelectorCompletion> read_selector_completion(std::string_view bytes) {
  auto value = parse_strict_json(bytes);
  if (!value) return cutover_mismatch();
  auto m = read_record_members(*value, {"schema", "attempt", "intent_sha256", "selector", "metadata_sha256"});
  if (!m) return cutover_mismatch();
  auto schema = read_u32((*m)[0]);
  auto attempt = read_text((*m)[1]);
  auto intent = read_text((*m)[2]);
  auto selector = read_binding_value((*m)[3]);
  auto metadata = read_text((*m)[4]);
  if (!schema || !attempt || !intent || !selector || !metadata) return cutover_mismatch();
  return SelectorCompletion{*schema, std::move(*attempt), std::move(*intent), std::move(*selector),
                            std::move(*metadata)};
}

StorageResult<SqlCompletion> read_sql_completion(std::string_view bytes) {
  auto value = parse_strict_json(bytes);
  if (!value) return cutover_mismatch();
  auto m = read_record_members(*value, {"schema", "attempt", "intent_sha256", "selector_completion_sha256",
                                        "database", "generation", "committed_at"});
  if (!m) return cutover_mismatch();
  auto schema = read_u32((*m)[0]);
  auto attempt = read_text((*m)[1]);
  auto intent = read_text((*m)[2]);
  auto selector = read_text((*m)[3]);
  auto database = read_binding_value((*m)[4]);
  auto generation = read_u64((*m)[5]);
  auto committed_at = read_u64((*m)[6]);
  if (!schema || !attempt || !intent || !selector || !database || !generation || !committed_at) {
    return cutover_mismatch();
  }
  return SqlCompletion{*schema,           std::move(*attempt), std::move(*intent), std::move(*selector),
                       std::move(*database), *generation,      *committed_at};
}

}  // namespace bw
