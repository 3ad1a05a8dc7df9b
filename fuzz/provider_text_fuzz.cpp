// The display redaction of marketplace and service texts: never fails, and
// what it returns is valid UTF-8 of at most 160 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/redaction/provider_text.h"
#include "core/util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = bw::redact_provider_text(text);
  const auto scalars = bw::decode_utf8(out);
  if (!scalars || scalars->size() > 160 || out.empty()) std::abort();
  return 0;
}
