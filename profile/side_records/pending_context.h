#pragma once
// The provider-context pending record as a loaded profile carries it, apart
// from its stored form, signing and reading (in context_pending.h), so that
// holders of a loaded profile do not rebuild when those change.

#include <string>

namespace bw {

struct ContextPending {
  std::string domain;
  std::string key_hash;     // the nonce store's credential key hash
  std::string reservation;  // the weight-12 reservation's attempt id
  std::string stored;       // the saved collect record's JSON text
  std::string signature;

  friend bool operator==(const ContextPending&, const ContextPending&) = default;
};

}  // namespace bw
