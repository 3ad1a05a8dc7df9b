#pragma once
// A compact segment read where it lies: the packed image opened read-only
// in memory, with the SQL function bw_unpacked(cell) that gives a packed
// cell back as the TEXT or BLOB it was (integers and NULLs as they are).
// A page then unpacks only the cells of the rows it selects, instead of
// the whole file being expanded into the live form first.

#include "profile/price_journal/archive/segment_image.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// The function added to an image opened already (open_compact_image), of
// the form its file's header names (a reference cell is resolved in the
// form that writes them); a cell that does not unpack fails the statement
// that reads it.
ProfileStatus add_unpack_function(SqliteConnection& image, CompactForm form);

}  // namespace bw
