#pragma once
// Decoded and verified saved policies, by the SHA-256 of their stored
// document bytes. Decoding and verifying a policy depend on those bytes
// alone, so a hit is exactly what decoding them again would give; the
// row's own checks (digest columns, generation, scope members and bounds)
// still run on every read unless the connection's change mark shows that
// nothing changed since they last passed. A few entries only: a profile has one current
// policy and a head policy at a time.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "profile/documents/automation_policy.h"
#include "profile/sqlite/connection_change_mark.h"

namespace bw {

class PolicyDocumentMemo {
 public:
  static constexpr std::size_t kMaxEntries = 4;

  PolicyDocumentMemo() = default;
  PolicyDocumentMemo(const PolicyDocumentMemo&) = delete;
  PolicyDocumentMemo& operator=(const PolicyDocumentMemo&) = delete;

  // `document_sha256`: lowercase hex, already checked against the bytes.
  std::optional<AutomationPolicy> lookup(std::string_view document_sha256) const;
  // Only a policy that decoded and verified; the oldest entry leaves first.
  void offer(std::string_view document_sha256, const AutomationPolicy& policy);
  // The policy's table checks (scope members, bounds) passed on a
  // connection at `mark`; while its mark is unchanged they pass again.
  void rows_checked(std::string_view document_sha256, const ConnectionChangeMark& mark);
  bool rows_checked_at(std::string_view document_sha256, const ConnectionChangeMark& mark) const;
  std::size_t size() const;
  void clear();

 private:
  struct Entry {
    std::string document_sha256;
    AutomationPolicy policy;
    std::optional<ConnectionChangeMark> rows_checked;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
};

PolicyDocumentMemo& process_policy_document_memo();

}  // namespace bw
