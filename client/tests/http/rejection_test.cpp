/*
 * Pins down when decode_rejection gives a text: the body must be one JSON object with a single
 * string member "detail" and nothing foreign around it. Any other body in these tables gives
 * nullopt.
 */
#include "client/http/rejection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bw {
namespace {

TEST(Rejection, DetailIsReadOnlyFromOneObjectWithOneStringDetail) {
  // An empty detail is a value of its own and differs from nullopt. A repeated key is refused even
  // when both values are equal, and a "detail" inside a nested value does not count.
  const struct {
    std::string body;
    std::optional<std::string> detail;
  } cases[] = {
      {R"({"detail":"control_session_invalid"})", "control_session_invalid"},
      {" \n{\"other\":[1,{\"detail\":5}],\"detail\":\"x\",\"n\":1.5}\t", "x"},
      {R"({"detail":""})", ""},
      {R"({"detail":"caf\u00e9"})", "caf\xC3\xA9"},
      {R"({})", std::nullopt},
      {R"({"detail":5})", std::nullopt},
      {R"({"detail":null})", std::nullopt},
      {R"({"detail":["x"]})", std::nullopt},
      {R"({"detail":{"code":"x"}})", std::nullopt},
      {R"({"detail":"a","detail":"a"})", std::nullopt},
      {R"({"detail":"a"} {})", std::nullopt},
      {R"({"detail":"a"}x)", std::nullopt},
      {R"(["detail","a"])", std::nullopt},
      {R"("control_session_invalid")", std::nullopt},
      {"control_session_invalid", std::nullopt},
      {"", std::nullopt},
      {"{\"detail\":\"\xFF\"}", std::nullopt},
      {R"({"detail":"a")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_rejection(c.body), c.detail) << c.body;
  }
}

TEST(Rejection, NoBytesBeforeOrAfterTheValueEvenOnesTheJsonLibrarySkips) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes from the NUL onwards. Built from a plain char pointer, the first
  // two bodies would end at the NUL and become a valid rejection.
  const std::string cases[] = {
      "{\"detail\":\"control_session_invalid\"}\0"s,
      "{\"detail\":\"control_session_invalid\"}\0trailing text"s,
      "\xEF\xBB\xBF{\"detail\":\"control_session_invalid\"}"s,
  };
  for (const std::string& body : cases) {
    EXPECT_EQ(decode_rejection(body), std::nullopt) << body.size();
  }
}

TEST(Rejection, DeepNestingElsewhereDoesNotMatter) {
  // The 3000 nested arrays stand before the detail, so the decoder has to get through them to
  // reach it.
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  EXPECT_EQ(decode_rejection("{\"x\":" + deep + ",\"detail\":\"d\"}"), "d");
}

}  // namespace
}  // namespace bw
