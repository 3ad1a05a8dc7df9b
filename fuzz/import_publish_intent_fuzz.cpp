// The import's publish intent as read back from the journals folder: a text
// the reader accepts is written back by the writer to the same record.
#include "fuzz/fuzz_check.h"
#include "profile/migration/cutover/backup_copy_checks.h"
#include "profile/migration/import/import_publication.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  const auto intent = bw::read_import_publish_intent(text);
  if (!intent) return 0;
  const auto written = bw::write_import_publish_intent(*intent);
  FUZZ_CHECK(written.ok());
  const auto again = bw::read_import_publish_intent(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->role == intent->role && again->destination == intent->destination &&
             again->bytes == intent->bytes && again->sha256 == intent->sha256 &&
             again->temporary.file_index == intent->temporary.file_index &&
             again->temporary.resolved_path == intent->temporary.resolved_path);
  return 0;
}
