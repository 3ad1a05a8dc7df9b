#pragma once
// The SQLite wrapper: connections, statements, change marks and error mapping.

#include "profile/sqlite/connection_change_mark.h"
#include "profile/sqlite/first_row.h"
#include "profile/sqlite/kept_state_clock.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/sqlite/sqlite_error.h"
#include "profile/sqlite/sqlite_statement.h"
