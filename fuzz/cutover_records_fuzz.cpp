// The readers of the cutover attempt's files (the intent and both
// completions), the manifest's top-level check and the import receipt's
// target bindings, on any bytes. They must refuse or read, never crash;
// whatever reads is written again and must read back to the same text.

#include <cstddef>
#include <cstdint>

#include "core/json/strict_json.h"
#include "fuzz_check.h"
#include "profile/migration/cutover/backup_copy_checks.h"
#include "profile/migration/cutover/cutover_intent.h"
#include "profile/migration/cutover/prepared_cutover_checks.h"
#include "profile/tests/migration/cutover/cutover_completions_support.h"
#include "profile/tests/migration/import/import_records_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = bw::fuzz::as_text(data, size);
  if (auto manifest = bw::parse_strict_json(text)) {
    // The manifest's top level against an intent read from the same bytes
    // when they hold one, else against an empty intent.
    auto intent = bw::parse_cutover_intent(text);
    (void)bw::check_manifest_top_level(*manifest, intent ? *intent : bw::CutoverIntent{});
  }
  if (auto intent = bw::parse_cutover_intent(text)) {
    (void)bw::check_intent_publication(*intent);
    if (auto written = bw::serialize_cutover_intent(*intent)) {
      auto again = bw::parse_cutover_intent(*written);
      FUZZ_CHECK(again.has_value());
      auto rewritten = bw::serialize_cutover_intent(*again);
      FUZZ_CHECK(rewritten.ok() && *rewritten == *written);
    }
  }
  if (auto selector = bw::read_selector_completion(text)) {
    if (auto written = bw::serialize_selector_completion(*selector)) {
      auto again = bw::read_selector_completion(*written);
      FUZZ_CHECK(again.ok() && bw::cutover_test::same_selector_completion(*again, *selector));
    }
  }
  if (auto sql = bw::read_sql_completion(text)) {
    if (auto written = bw::serialize_sql_completion(*sql)) {
      auto again = bw::read_sql_completion(*written);
      FUZZ_CHECK(again.ok() && bw::same_sql_completion(*again, *sql));
    }
  }
  if (auto value = bw::parse_strict_json(text)) {
    if (auto targets = bw::read_import_target_bindings(*value)) {
      bw::CompactWriter writer;
      bw::import_test::write_import_target_bindings(writer, *targets);
      if (auto written = writer.take_plain()) {
        auto again = bw::parse_strict_json(*written);
        FUZZ_CHECK(again.has_value() && bw::read_import_target_bindings(*again).has_value());
      }
    }
  }
  return 0;
}
