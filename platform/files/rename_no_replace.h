#pragma once
// A rename that never replaces what is under the new name. Linux has
// renameat2(RENAME_NOREPLACE) for it, but some file systems (NFS among
// them) answer EINVAL: there a file is linked under the new name, which
// fails on any entry there, and its old name is then removed. A crash
// between the two leaves the file under both names, never a file lost or
// replaced.

namespace bw {

// `from` in the folder `from_folder` to `to` in `to_folder` (descriptors,
// O_PATH is enough). 0, or the errno value of the failure: EEXIST when
// anything is under `to`, and nothing was changed then.
//
// A folder cannot be linked: on such a file system it is renamed once
// nothing is seen under the new name, and a rename replaces at most an
// empty folder that appeared there in that instant (never a file, a link
// or a folder holding anything). Nor can an entry this user does not own
// under fs.protected_hardlinks (EPERM): it is renamed the same way, and
// may then replace a file or link that appeared under the new name in
// that instant, never one that was there before.
int rename_no_replace(int from_folder, const char* from, int to_folder, const char* to);

}  // namespace bw
