#pragma once
// The tests' comparison of two loaded profiles: the same generation, the
// same custody blob and the same serialised document bytes.

#include "profile/documents.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {

inline ProfileResult<bool> profile_snapshots_equal(const ProfileState& a, const ProfileState& b) {
  if (a.snapshot.generation != b.snapshot.generation || a.custody_blob != b.custody_blob) return false;
  auto first = serialize_profile_document(a.snapshot.document);
  if (!first) return Err{first.error()};
  auto second = serialize_profile_document(b.snapshot.document);
  if (!second) return Err{second.error()};
  return *first == *second;
}

}  // namespace bw
