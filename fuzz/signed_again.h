#pragma once
// The body a target of a signed reply checks. An input that starts with 'S'
// is a reply tree to sign again: the rest is read as JSON and, when it is an
// object, its `signature` is replaced by the test service key's signature
// over its canonical form without `signature`, so the fuzzer reaches the
// checks after the signature. Any other input is checked as it is, which
// exercises the size, reading and signature checks themselves.

#include <string>
#include <string_view>

#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "testing/test_keys.h"

namespace bw::fuzz {

inline std::string signed_again(std::string_view input) {
  if (input.empty() || input.front() != 'S') return std::string(input);
  auto tree = parse_strict_json(input.substr(1));
  if (!tree || !tree->is_object()) return std::string(input.substr(1));
  auto message = canonical_signing_bytes(*tree);
  if (!message) return std::string(input.substr(1));
  (*tree)["signature"] = testing::service_signature_text(*message);
  auto text = compact_json(*tree);
  return text ? *text : std::string(input.substr(1));
}

}  // namespace bw::fuzz
