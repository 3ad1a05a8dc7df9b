#pragma once
// Wiping the texts of a JSON tree that was read from a secret document, so
// that the parsed copies of keys and secrets do not outlive their use. The
// strict reader also wipes the part of a tree it built before refusing a text.
// The JSON library's lexer keeps its own copies of every token it scans
// (grown by reallocating, freed without wiping); no caller reaches them, so
// the application's operator delete zeroes every block it frees.

#include "core/json/json.h"

namespace bw {

// Overwrites every string value, member name (whole capacity) and byte
// string in `value` with zeros and empties the tree.
void wipe_json_texts(Json& value) noexcept;

// Wipes the tree when the scope ends, on every path.
class JsonWipeGuard {
 public:
  explicit JsonWipeGuard(Json& value) : value_(value) {}
  JsonWipeGuard(const JsonWipeGuard&) = delete;
  JsonWipeGuard& operator=(const JsonWipeGuard&) = delete;
  ~JsonWipeGuard() { wipe_json_texts(value_); }

 private:
  Json& value_;
};

}  // namespace bw
