#pragma once
// The rental-extension requests and their completions.
// The headers code outside the module includes; the rest of the folder is
// the module's own. Including one of them directly is the usual way;
// this header gathers them for code that uses most of them.

#include "profile/rental_extensions/extension_completion.h"
#include "profile/rental_extensions/rental_extensions_table.h"
