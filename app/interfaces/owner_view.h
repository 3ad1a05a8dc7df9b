#pragma once
// The read-only owner view of the marketplace account, kept under its own
// lock by the worker and copied into every snapshot. The window's views call
// it the known-rig list: label is the message, account the account label,
// inventory_stale the retained flag and refresh_allowed the finished flag.

#include <mutex>

#include "app/interfaces/no_profile_views.h"
#include "app/interfaces/worker_views.h"

namespace bw {

using OwnerView = KnownRigList;

// Credentials needed: the guidance message, no owner data, finished, phase 0.
OwnerView credentials_needed_owner_view(std::uint64_t revision);

class OwnerViewHolder {
 public:
  OwnerViewHolder() : view_(credentials_needed_owner_view(0)) {}

  OwnerView copy() const {
    std::lock_guard lock(mutex_);
    return view_;
  }
  void replace(OwnerView view) {
    std::lock_guard lock(mutex_);
    std::swap(view_, view);
  }
  // One locked read-modify-write, so text, flags and phase change together.
  template <class Change>
  void update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(view_);
  }

 private:
  mutable std::mutex mutex_;
  OwnerView view_;
};

// A copy of the held view (the holder's lock cannot be left poisoned: it
// is only held for one copy or one replacement).
OwnerView describe_owner_view_or_default(const OwnerViewHolder& holder);
// The credentials-needed view, revision 1.
void report_credentials_missing(OwnerViewHolder& holder);

}  // namespace bw
