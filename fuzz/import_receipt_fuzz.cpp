// The import's materialization record as read back from the journals
// folder: a text the reader accepts is written back by the writer to a
// record the reader gives again unchanged.
#include "fuzz/fuzz_check.h"
#include "profile/migration/import/import_receipt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  const auto receipt = bw::read_import_receipt(text);
  if (!receipt) return 0;
  const auto written = bw::write_import_receipt(*receipt);
  if (!written.ok()) return 0;  // past the record's size limit
  const auto again = bw::read_import_receipt(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->schema == receipt->schema && again->kind == receipt->kind &&
             again->source_fingerprint == receipt->source_fingerprint &&
             again->targets.size() == receipt->targets.size());
  for (std::size_t i = 0; i < receipt->targets.size(); ++i) {
    FUZZ_CHECK(again->targets[i].role == receipt->targets[i].role &&
               bw::same_file_binding(again->targets[i].binding, receipt->targets[i].binding));
  }
  return 0;
}
