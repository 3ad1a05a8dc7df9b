/*
 * Derives the credentials-needed view from the no-profile rig list and swaps it in whole under the
 * holder's lock.
 */
#include "app/interfaces/owner_view.h"

namespace bw {

OwnerView credentials_needed_owner_view(std::uint64_t revision) {
  OwnerView view = build_no_profile_known_rigs();
  view.revision = revision;
  view.phase = 0;
  return view;
}

OwnerView describe_owner_view_or_default(const OwnerViewHolder& holder) { return holder.copy(); }

// The revision is fixed at 1, above a new holder's 0, so repeated calls do not raise it.
void report_credentials_missing(OwnerViewHolder& holder) { holder.replace(credentials_needed_owner_view(1)); }

}  // namespace bw
