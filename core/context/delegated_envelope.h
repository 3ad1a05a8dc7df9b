#pragma once
// The one envelope of the requests that hand the service a challenge id and
// the delegated marketplace requests (context collect, provider prove): its
// canonical signing text and its wire body, which differ only in member
// order and in how the delegated object is written.

#include <functional>
#include <string_view>

#include "core/util/secret_bytes.h"

namespace bw {

struct DelegatedEnvelope {
  std::string_view operation;
  std::string_view session_id;
  std::string_view epoch_text;
  std::string_view issued_text;
  std::string_view request_id;
  std::string_view challenge_id;
};

// Writes the delegated object's JSON into the text.
using DelegatedWriter = std::function<void(SecretText&)>;

// Canonical JSON of the envelope without `signature`: members in byte
// order. Every text is of an alphabet that needs no escaping.
void write_delegated_signing_text(SecretText& out, const DelegatedEnvelope& e, const DelegatedWriter& delegated);

// The request body in wire order, with the signature last.
void write_delegated_body(SecretText& out, const DelegatedEnvelope& e, const DelegatedWriter& delegated,
                          std::string_view signature);

}  // namespace bw
