#pragma once
// The SQLite wrapper: connections, statements, change marks, error mapping,
// backups, in-memory images and SQL functions. The headers code outside the
// module includes; the rest of the folder is the module's own. Including one
// of them directly is the usual way; this header gathers them for code that
// uses most of them.

#include "profile/sqlite/connection_change_mark.h"
#include "profile/sqlite/first_row.h"
#include "profile/sqlite/fixed_statement_text.h"
#include "profile/sqlite/kept_state_clock.h"
#include "profile/sqlite/one_use_statement.h"
#include "profile/sqlite/schema_names.h"
#include "profile/sqlite/sql_function.h"
#include "profile/sqlite/sqlite_backup.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/sqlite/sqlite_error.h"
#include "profile/sqlite/sqlite_image.h"
#include "profile/sqlite/sqlite_statement.h"
