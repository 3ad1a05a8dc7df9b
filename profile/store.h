#pragma once
// The customer store's base: errors, files, anchors, schema and the database.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/store/anchors/anchor_rebase.h"
#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/store/anchors/pricing_columns.h"
#include "profile/store/database/customer_database.h"
#include "profile/store/database/profile_generation.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/errors/storage_error.h"
#include "profile/store/files/bound_file_reads.h"
#include "profile/store/files/durable_files.h"
#include "profile/store/files/made_entries.h"
#include "profile/store/files/payload_file_binding.h"
#include "profile/store/files/storage_layout.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/store/schema/listed_schema.h"
#include "profile/store/schema/native_schema.h"
#include "profile/store/schema/profile_schema_version.h"
#include "profile/store/schema/profile_statements.h"
#include "profile/store/schema/profile_upgrade_steps.h"
#include "profile/store/schema/rig_ids.h"
#include "profile/store/schema/stored_texts.h"
