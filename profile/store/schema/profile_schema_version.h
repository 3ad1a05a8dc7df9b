#pragma once
// The versions of a native profile. The row of bw_native_profile and the
// profile document it holds name the same number; every reader and writer
// of either takes it from here, and statements bind it rather than spell it.
// Each version keeps its own name: a step or a reader that means one
// version names it, and "current" is a name of its own.

#include <cstdint>

namespace bw {

// The first native profile: no automation tables, the rig policies in their
// earlier form. Read only to be backed up, upgraded or cut over.
inline constexpr std::uint32_t kProfileSchemaVersion1 = 1;
// The automation tables beside the profile row, the document's economics
// head and presentation settings.
inline constexpr std::uint32_t kProfileSchemaVersion2 = 2;
// The version this build creates and writes. Raising it is a new version:
// docs/DEVELOPING.md names every place it touches, and the static_asserts
// beside the upgrade steps, the readable-version lists and the document
// refuse to compile until they agree.
inline constexpr std::uint32_t kProfileSchemaVersion = kProfileSchemaVersion2;

}  // namespace bw
