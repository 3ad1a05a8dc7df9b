#pragma once
// The side tables: their signed records, economics, provider contexts, rental extensions, controller leases.

#include "profile/side_tables/context/context_tables.h"
#include "profile/side_tables/controller/controller_tables.h"
#include "profile/side_tables/economics/economics_event.h"
#include "profile/side_tables/economics/economics_head.h"
#include "profile/side_tables/economics/economics_journal.h"
#include "profile/side_tables/economics/economics_records.h"
#include "profile/side_tables/economics/economics_state.h"
#include "profile/side_tables/economics/economics_writes.h"
#include "profile/side_tables/economics/server_head.h"
#include "profile/side_tables/records/bounded_json_size.h"
#include "profile/side_tables/records/context_completed.h"
#include "profile/side_tables/records/context_pending.h"
#include "profile/side_tables/records/pricing_completion.h"
#include "profile/side_tables/records/rental_extension_pending.h"
#include "profile/side_tables/rental_extensions/extension_completion.h"
#include "profile/side_tables/rental_extensions/rental_extensions_table.h"
