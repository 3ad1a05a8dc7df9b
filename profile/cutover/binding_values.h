#pragma once
// File bindings inside the cutover and import records: read in object or
// positional array form (volume_serial, file_index, resolved_path), written
// as the object in that order.

#include <optional>

#include "core/json/compact_writer.h"
#include "core/json/json_fwd.h"
#include "platform/files/file_binding.h"

namespace bw {

// Exactly the three members, each once; the path a safe absolute path.
std::optional<FileBinding> read_binding_value(const Json* value);

// Writes the binding object as the writer's next value; an invalid UTF-8
// path puts the writer in error.
void write_binding_value(CompactWriter& writer, const FileBinding& binding);

}  // namespace bw
