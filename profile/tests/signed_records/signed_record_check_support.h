#pragma once
// A whole signed record checked as one value tree: its domain, then its
// signature. The product checks each kind with its own member checks around
// the same two steps; the tests and the fuzz target check any record so.

#include <string>
#include <string_view>

#include "core/json/json.h"
#include "profile/signed_records/record_signing.h"

namespace bw {

// A tree that is not an object is Corrupt, a `domain` member that is missing
// or not a text is Binding.
inline ProfileStatus verify_signed_record(const Json& record, std::string_view expected_domain,
                                          const InstallationVerifier& verifier) {
  if (!record.is_object()) return profile_error(ProfileErrorKind::Corrupt);
  auto domain = record.find("domain");
  if (domain == record.end() || !domain->is_string()) {
    return profile_error(ProfileErrorKind::Binding);
  }
  if (auto checked = check_record_domain(domain->get_ref<const std::string&>(), expected_domain);
      !checked) {
    return checked;
  }
  return verify_record_value(record, verifier);
}

}  // namespace bw
