#pragma once
// The open profile: its verified load, its change record, the handle and its creation.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/open_profile/credentials/credential_reader.h"
#include "profile/open_profile/credentials/initialization_recovery.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/initialization/binding_records.h"
#include "profile/open_profile/initialization/credential_layout.h"
#include "profile/open_profile/initialization/credential_selection.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/interrupted_work.h"
#include "profile/open_profile/initialization/native_initialization.h"
#include "profile/open_profile/initialization/native_profile.h"
#include "profile/open_profile/initialization/profile_creation.h"
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_admission.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/profile_mutation_step.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/open_profile/mutation/profile_row.h"
#include "profile/open_profile/mutation/profile_write_operations.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"
