#include "core/economics/economics_binding.h"

#include <array>
#include <cstddef>

#include "core/json/flat_record_json.h"
#include "core/listing/listing_values.h"

namespace bw {
namespace {

// Declaration order, with the two counters at positions 3 and 8.
struct EconomicsBindingFields {
  static constexpr std::array<std::string_view, 10> kNames = {
      "account_id", "client_id", "session_id", "activation_epoch", "startup_nonce",
      "grant_id",   "provider",  "rig_id",     "generation",       "proof_id"};

  // Works for const and non-const bindings alike.
  template <class B>
  static auto text(B& b, std::size_t index) -> decltype(&b.account_id) {
    switch (index) {
      case 0: return &b.account_id;
      case 1: return &b.client_id;
      case 2: return &b.session_id;
      case 4: return &b.startup_nonce;
      case 5: return &b.grant_id;
      case 6: return &b.provider;
      case 7: return &b.rig_id;
      case 9: return &b.proof_id;
      default: return nullptr;
    }
  }

  template <class B>
  static auto count(B& b, std::size_t index) -> decltype(&b.generation) {
    if (index == 3) return &b.activation_epoch;
    if (index == 8) return &b.generation;
    return nullptr;
  }
};

}  // namespace

bool is_printable_economics_text(std::string_view text) { return is_printable_ascii(text, 1, 128); }

CoreStatus validate_economics_binding(const EconomicsBinding& b) {
  const bool valid = b.provider == kEconomicsProvider && is_economics_rig_id(b.rig_id) &&
                     b.activation_epoch != 0 && b.generation != 0 &&
                     is_printable_economics_text(b.account_id) &&
                     is_printable_economics_text(b.client_id) &&
                     is_printable_economics_text(b.session_id) &&
                     is_printable_economics_text(b.startup_nonce) &&
                     is_printable_economics_text(b.grant_id) &&
                     is_printable_economics_text(b.proof_id);
  if (!valid) return Err{core_error::Invalid};
  return Ok<CoreError>();
}

Json economics_binding_to_value(const EconomicsBinding& b) {
  return flat_record::to_value<EconomicsBindingFields>(b);
}

std::optional<std::string> write_economics_binding_json(const EconomicsBinding& b) {
  return flat_record::write_json<EconomicsBindingFields>(b);
}

std::optional<EconomicsBinding> read_economics_binding(const Json& value) {
  return flat_record::read<EconomicsBindingFields, EconomicsBinding>(value);
}

}  // namespace bw
