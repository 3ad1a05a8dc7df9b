// Shutdown receipt files and names as found in a profile folder: the
// readers never fail loudly, a completed receipt is one that a re-serialised
// strict reading agrees with, and a receipt name is what the rule says.
#include <string>

#include "fuzz/fuzz_check.h"
#include "profile/backup/shutdown_receipts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  const bool completed = bw::is_completed_shutdown_receipt(bw::fuzz::as_bytes(data, size));
  // A completed receipt stays completed with trailing white space, and
  // stops being one with any other trailing byte.
  if (completed) {
    std::string padded(text);
    padded += " \n";
    FUZZ_CHECK(bw::is_completed_shutdown_receipt(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(padded.data()), padded.size())));
    padded += "x";
    FUZZ_CHECK(!bw::is_completed_shutdown_receipt(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(padded.data()), padded.size())));
  }
  const std::string path = "shutdown-receipts/" + std::string(text);
  if (bw::is_shutdown_receipt_path(path)) {
    FUZZ_CHECK(text.size() >= 16 && text.size() <= 45);
    FUZZ_CHECK(text.ends_with("-complete.json"));
    FUZZ_CHECK(text.find('/') == std::string_view::npos);
  }
  return 0;
}
