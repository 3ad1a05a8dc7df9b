#pragma once
// The owner economics event journal.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/economics/economics_head.h"
#include "profile/economics/economics_journal.h"
#include "profile/economics/economics_records.h"
#include "profile/economics/economics_state.h"
#include "profile/economics/economics_writes.h"
