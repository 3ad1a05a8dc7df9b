#pragma once
// The check a profile's segments get when it is opened: what an unfinished
// rotation left behind (a temporary file, or a segment no committed record
// names) is removed, as are the files of segments the owner removed, and
// every kept segment must be present at its recorded size. The full
// verification of a segment runs when it is read.

#include "profile/profile_error.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/common/customer_database.h"

namespace bw {

// The records verified and chained, leftovers removed; a recorded segment
// that is missing or of another size is Corrupt.
ProfileStatus check_archive_segments_at_open(CustomerDatabase& database, const IdentityBinding& identity);

}  // namespace bw
