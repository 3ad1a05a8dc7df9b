#pragma once
// The signed records kept beside the price journal and the size bounds of record JSON.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/side_records/bounded_json_size.h"
#include "profile/side_records/context_completed.h"
#include "profile/side_records/context_pending.h"
#include "profile/side_records/event_data_kinds.h"
#include "profile/side_records/pending_context.h"
#include "profile/side_records/pending_extension.h"
#include "profile/side_records/pricing_completion.h"
#include "profile/side_records/rental_extension_pending.h"
#include "profile/side_records/side_tables.h"
