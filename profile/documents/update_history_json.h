#pragma once
// The stored form of the update history inside the profile document: the
// `updates` object with its six members, each slot an object with `state`
// ("unobserved" or "observed") and, when observed, `record`. The readers
// judge only the form; verify_update_history judges the values.

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "profile/documents/document_read.h"
#include "profile/documents/update_history.h"

namespace bw {

// The value of `updates`. The four first-version slots are required;
// `windows_x64` and `windows_x64_policy` read as all unobserved when missing
// (documents written before them), but never from null.
DocumentReadResult<UpdateHistory> read_update_history(const Json& value);

// Appends the member `updates` with all six members in declared order.
void write_update_history(CompactWriter& out, const UpdateHistory& history);

}  // namespace bw
