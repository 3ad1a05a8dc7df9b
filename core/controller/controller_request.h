#pragma once
// The signed controller request envelope (`Original`) with its lease payload,
// the checked inputs of a lease request, and the three forms every request
// takes: its value tree, the canonical bytes its signature covers, and its
// compact wire text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/controller/controller_failure.h"
#include "core/controller/lease_operation.h"
#include "core/json/json_fwd.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/secret_bytes.h"

namespace bw {

inline constexpr std::uint32_t kControllerSchemaVersion = 2;
inline constexpr std::string_view kControllerProvider = "miningrigrentals";
inline constexpr std::size_t kMaxLeaseBodyBytes = 4'096;

struct ControllerPayload {
  std::string provider;
  std::string rig_id;
  std::optional<std::string> proof_id;  // absent in a release
  std::uint64_t expected_generation = 0;
};

struct Original {
  std::uint32_t schema_version = kControllerSchemaVersion;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  LeaseOperation operation = LeaseOperation::Acquire;
  std::string request_id;
  std::uint64_t issued_at = 0;
  ControllerPayload payload;
  std::string signature;
};

// What the caller supplies for one acquire or renew request. Build it with
// make_lease_inputs, which refuses values out of form.
struct LeaseInputs {
  std::string account_id;
  std::string grant_id;
  std::string rig_id;
  std::string proof_id;
  std::uint64_t expected_generation = 0;
};

// Checks, in this order: account_id (1 to 128 of A-Z a-z 0-9 - . : @ _),
// grant_id and proof_id (32 lowercase hex), rig_id (1 to 20 digits, no
// leading zero, fits 64 bits), expected_generation (1 to 2^63 - 2). Invalid
// on the first failure.
ControllerResult<LeaseInputs> make_lease_inputs(std::string account_id, std::string grant_id,
                                                std::string rig_id, std::string proof_id,
                                                std::uint64_t expected_generation);

// The value tree of the request: all eight members, `signature` included;
// the payload without `proof_id` when it is absent (never as null).
Json original_to_value(const Original& original);

// The canonical JSON of the request without its top-level `signature`: the
// bytes the installation signs. Malformed when they cannot be formed.
ControllerResult<std::string> original_signing_bytes(const Original& original);

// Member order of the payload in written text.
enum class PayloadOrder : std::uint8_t {
  Request,  // provider, rig_id, proof_id, expected_generation (as sent)
  Quoted,   // provider, rig_id, expected_generation, proof_id (inside a reconcile request)
};

// The compact text of the request, members in envelope order, `signature`
// last. Malformed when it cannot be written.
ControllerResult<SecretText> write_original(const Original& original, PayloadOrder order);

// Adds the request as member `name` of a compact object being written.
class CompactWriter;
void write_original_member(CompactWriter& writer, const Original& original, PayloadOrder order);

// Reads one request from JSON text: one value with only white space around
// it, the object form (any member order, `proof_id` missing or null when
// absent) or the positional form (8 elements; payload of 3 or 4); unknown,
// repeated or missing members, nulls, fractions, negative or out-of-range
// numbers and unknown operations refused. Malformed on any refusal; no member
// rule beyond the JSON form is checked here.
ControllerResult<Original> read_original(std::string_view text);

// The same over a value tree already read.
ControllerResult<Original> read_original_value(const Json& value);

// Signs `original` (its signature member is ignored) with the installation's
// key and stores the signature text in it.
ControllerStatus sign_original(Original& original, const InstallationSigner& signer);

// Gives `original` a request id of 24 fresh bytes of `random`, signs it and
// returns its wire text (request payload order). Invalid when the body would
// exceed 4,096 bytes, found before anything is drawn; NoEntropy when the
// source fails; Malformed when it cannot be encoded.
ControllerResult<SecretText> sign_lease_body(Original& original, const InstallationSigner& signer,
                                             RandomSource& random);

}  // namespace bw
