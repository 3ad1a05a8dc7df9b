// The HTTP head readers: the status line and the header values the senders
// look at. Each line of the input is read by every reader.
#include <string>

#include "client/http/http_exchange.h"
#include "fuzz/fuzz_check.h"

namespace {

void read_line(std::string_view line) {
  const std::uint16_t status = bw::parse_status_line(line);
  FUZZ_CHECK(status <= 999);
  if (status != 0) FUZZ_CHECK(line.starts_with("HTTP/"));

  if (auto length = bw::parse_content_length(line)) {
    // Digits only: the value is the text without its leading zeros.
    const std::size_t first = line.find_first_not_of('0');
    const std::string_view digits =
        first == std::string_view::npos ? line.substr(line.size() - 1) : line.substr(first);
    FUZZ_CHECK(std::to_string(*length) == digits);
  }
  if (bw::is_json_content_type(line)) FUZZ_CHECK(bw::is_visible_ascii(line));
  if (bw::is_identity_encoding(line)) FUZZ_CHECK(line.size() == 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = bw::fuzz::as_text(data, size);
  read_line(rest);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    read_line(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
