/*
 * Checks parse_status_line against well-formed and broken lines, where 0 means the line was
 * refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "client/http/http_exchange.h"

namespace bw {
namespace {

TEST(StatusLine, ExactlyThreeDigitsAfterTheVersion) {
  // After the three digits comes a space or the end of the line: "HTTP/1.1 200" reads as 200, but
  // "200OK" and "2000" give 0.
  const struct {
    std::string_view line;
    std::uint16_t status;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/2 404", 404},
      {"HTTP/1.1 599 ", 599},
      {"HTTP/1.1 000 x", 0},
      {"HTTP/1.1 +20 OK", 0},
      {"HTTP/1.1 -20 OK", 0},
      {"HTTP/1.1  200 OK", 0},
      {"HTTP/1.1 20 OK", 0},
      {"HTTP/1.1 2000 OK", 0},
      {"HTTP/1.1 20x OK", 0},
      {"HTTP/1.1 200", 200},
      {"HTTP/1.1 20", 0},
      {"HTTP/1.1 200OK", 0},
      {"http/1.1 200 OK", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_status_line(c.line), c.status) << c.line;
}

}  // namespace
}  // namespace bw
