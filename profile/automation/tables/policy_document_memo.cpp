/*
 * Keeps up to four decoded policies in a deque under one mutex, found by document digest. A reader
 * looks a digest up, offers the policy after a miss, and separately stores the connection mark at
 * which the row checks passed. Lookups hand out copies, so a caller's policy outlives the eviction
 * of its entry.
 */
#include "profile/automation/tables/policy_document_memo.h"

#include <utility>

namespace bw {

std::optional<AutomationPolicy> PolicyDocumentMemo::lookup(std::string_view document_sha256) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Entry& e : entries_) {
    if (e.document_sha256 == document_sha256) return e.policy;
  }
  return std::nullopt;
}

void PolicyDocumentMemo::offer(std::string_view document_sha256, const AutomationPolicy& policy) {
  // The copy is made before the lock is taken.
  Entry entry{std::string(document_sha256), policy, std::nullopt};
  std::lock_guard<std::mutex> hold(mutex_);
  // A digest already held keeps its entry, with its rows_checked mark and its place in the
  // eviction order.
  for (const Entry& e : entries_) {
    if (e.document_sha256 == document_sha256) return;
  }
  while (entries_.size() >= kMaxEntries) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

void PolicyDocumentMemo::rows_checked(std::string_view document_sha256, const ConnectionChangeMark& mark) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (Entry& e : entries_) {
    if (e.document_sha256 == document_sha256) e.rows_checked = mark;
  }
}

bool PolicyDocumentMemo::rows_checked_at(std::string_view document_sha256, const ConnectionChangeMark& mark) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Entry& e : entries_) {
    // An entry with no mark yet compares unequal to any mark, so it reads as unchecked.
    if (e.document_sha256 == document_sha256) return e.rows_checked == mark;
  }
  return false;
}

std::size_t PolicyDocumentMemo::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_.size();
}

void PolicyDocumentMemo::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  entries_.clear();
}

PolicyDocumentMemo& process_policy_document_memo() {
  static PolicyDocumentMemo memo;
  return memo;
}

}  // namespace bw
