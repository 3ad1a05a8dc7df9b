// The readers of the stored profile document in both versions and of its
// members. A text that reads and validates must write back to the same
// record, and writing that record again must give the same bytes; a
// document that reads as version 2 is never also a version 1 document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "profile/documents/profile_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = bw::parse_profile_document(text);
  auto version_1 = bw::parse_profile_document_v1(text);
  // `presentation` is required in one and undeclared in the other.
  if (document && version_1) std::abort();
  if (version_1) (void)bw::validate_profile_document_v1(*version_1);
  if (!document) return 0;
  auto written = bw::serialize_profile_document(*document);
  if (!written) return 0;
  if (written->size() > bw::kMaxProfileDocumentBytes) std::abort();
  auto reread = bw::parse_profile_document(*written);
  if (!reread || !(*reread == *document)) std::abort();
  auto rewritten = bw::serialize_profile_document(*reread);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
