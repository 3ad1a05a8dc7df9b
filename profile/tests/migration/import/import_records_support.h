#pragma once
// The receipt member `targets` written with the compact writer, for the
// tests and the fuzz target that read it back: an array of the bindings in
// order, each {role, binding}. A role that is not one, or a path that is not
// valid UTF-8, puts the writer in error.

#include <vector>

#include "core/json/compact_writer.h"
#include "profile/migration/import/import_records.h"
#include "profile/open_profile/initialization/binding_records.h"

namespace bw::import_test {

inline void write_import_target_bindings(CompactWriter& writer, const std::vector<ImportTargetBinding>& targets) {
  writer.begin_array();
  for (const ImportTargetBinding& target : targets) {
    if (!is_import_role(target.role)) writer.fail();
    writer.begin_object();
    writer.key("role").text(target.role);
    write_file_binding(writer, "binding", target.binding);
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace bw::import_test
