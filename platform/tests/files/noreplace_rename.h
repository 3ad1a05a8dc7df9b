#pragma once
// While one lives, renameat2 answers EINVAL to every rename with
// RENAME_NOREPLACE in this test program, as a file system without it (NFS)
// does; the C library's call is wrapped here for that, and a plain rename
// is made as ever.

namespace bw::testing {

class NoReplaceRenameUnsupported {
 public:
  NoReplaceRenameUnsupported();
  ~NoReplaceRenameUnsupported();
  NoReplaceRenameUnsupported(const NoReplaceRenameUnsupported&) = delete;
  NoReplaceRenameUnsupported& operator=(const NoReplaceRenameUnsupported&) = delete;
  // The renames it refused so far.
  int refused() const;
};

}  // namespace bw::testing
