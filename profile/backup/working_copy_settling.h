#pragma once
// A copy of an earlier profile's customer database, made for a copy import,
// turned into one self-contained file: durable writes, verified schema and
// integrity, every write-ahead-log page folded in, journal mode DELETE,
// flushed. Only the working copy is opened and changed.

#include <string>
#include <string_view>

#include "profile/backup/copy_control.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

// The journal mode the copy had before settling: "wal" or "delete". Any
// other mode is Profile Unsupported before the schema is read.
StorageResult<std::string> settle_working_copy(std::string_view path, const CopyControl& control);

}  // namespace bw
