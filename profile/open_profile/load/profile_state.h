#pragma once
// The verified profile as the verified load returns it: the snapshot that
// every write changes (generation and document), the profile row's custody
// blob, the pending records that the other tables hold for it, and the price
// executions as the journal replay returns them.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/protect/user_protection.h"
#include "profile/controller/pending_controller_operation.h"
#include "profile/open_profile/load/profile_admission.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/side_records/pending_context.h"
#include "profile/side_records/pending_extension.h"

namespace bw {

class PriceExecutionList;

struct ProfileState {
  ProfileSnapshot snapshot;
  std::vector<std::uint8_t> custody_blob;
  std::vector<PendingControllerOperation> controller_operations;
  std::optional<ContextPending> context_pending;
  std::vector<PendingExtension> rental_extensions;

  // The executions sit behind a shared pointer so that the many users of a
  // state that never read them need not compile the list. The list is
  // immutable and its rows shared with the kept replay, so a copied state
  // sharing it is what copying the list did before.
  const PriceExecutionList& executions() const;  // the empty list when none is set
  void set_executions(PriceExecutionList list);
  void clear_executions() { executions_.reset(); }

 private:
  std::shared_ptr<const PriceExecutionList> executions_;
};

}  // namespace bw
