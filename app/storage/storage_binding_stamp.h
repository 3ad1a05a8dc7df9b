#pragma once
// A cheap stamp of everything the storage binding check reads: every held
// folder of the layout (each component's identity and the identity its path
// names now), every held record file the check reads (identity, size and
// times), the nonce store's file (identity), and the layout value's file and
// folders. Equal stamps mean that the check would
// read what it read when the stamp was taken; a stamp that cannot be taken
// proves nothing.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"
#include "platform/files/object_stamp.h"

namespace bw {

struct StorageBindingStamp {
  std::vector<ObjectStamp> entries;
  std::int64_t taken_at_ns = 0;  // the wall clock before the first entry

  // Every change time is older than `settle_ns` before the stamp was taken
  // (stamp_settled).
  bool settled(std::int64_t settle_ns) const;
  bool same_entries(const StorageBindingStamp& other) const { return entries == other.entries; }
};

// Nothing when a part cannot be stamped, or when the layout is one the
// binding check refuses without reading anything (a part missing or unbound,
// a copy import pending). `memo`: kept by the caller between stamps of the
// same layout, so that an unchanged object costs one fstat
// (stamp_held_objects).
std::optional<StorageBindingStamp> stamp_storage_binding(const AdmittedLayout& layout,
                                                         const StorageServices& services,
                                                         HeldObjectMemo* memo = nullptr);

}  // namespace bw
