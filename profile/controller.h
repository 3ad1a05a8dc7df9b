#pragma once
// The controller lease tables and the open operations they give back.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/controller/controller_tables.h"
#include "profile/controller/pending_controller_operation.h"
