#pragma once
// The members every signed provider-context reply of the service opens
// with, in wire order (members 0 to 12); each reply record derives from it
// so that the envelope's reader and checks serve them all.

#include <cstdint>
#include <string>

namespace bw {

struct ServiceReplyEnvelope {
  std::string typ;
  std::uint32_t schema_version = 0;
  std::string issuer;
  std::string audience;
  std::string product_id;
  std::string account_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string request_id;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string signing_key_id;
  std::string signature;
  friend bool operator==(const ServiceReplyEnvelope&, const ServiceReplyEnvelope&) = default;
};

}  // namespace bw
