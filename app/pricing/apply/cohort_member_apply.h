#pragma once
// The per-member Apply of a shared-rate cohort: the member's permit linked
// to the cycle's result row and naming the cohort's common recommendation,
// then its journaled dispatch.

#include "app/pricing/apply/linked_apply.h"
#include "app/pricing/cohort/cohort_apply.h"

namespace bw {

// The parts must outlive the callable.
ApplyCohortMember make_cohort_member_apply(LinkedApplyParts& parts);

}  // namespace bw
