#pragma once
// The version 1 text of a fresh version 2 profile document: the same
// members without the presentation, at schema_version 1.

#include <string>

namespace bw::testing {

inline std::string version_one_text(const std::string& version_two) {
  const std::string head = "{\"schema_version\":2";
  const std::string presentation =
      R"(,"presentation":{"locale":"en","display_currency":"USD","strategy":"Premium"})";
  if (version_two.rfind(head, 0) != 0) return {};
  std::string text = "{\"schema_version\":1" + version_two.substr(head.size());
  const auto at = text.find(presentation);
  if (at == std::string::npos) return {};
  return text.substr(0, at) + "}";
}

}  // namespace bw::testing
