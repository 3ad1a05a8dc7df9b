#pragma once
// The automation store: tables, checks, mutations, the safety copy and history.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/checks/cycle_records.h"
#include "profile/automation/checks/native_integrity.h"
#include "profile/automation/checks/result_reads.h"
#include "profile/automation/history/history_index_install.h"
#include "profile/automation/history/history_reads.h"
#include "profile/automation/history/history_records.h"
#include "profile/automation/mutations/automation_mutation.h"
#include "profile/automation/mutations/shared_cohort_match.h"
#include "profile/automation/safety_copy/profile_image.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/automation/tables/automation_records.h"
