// Per-user folders and file references of the host.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quirel::host {

// A folder TemporaryItemsFolder tries, in its order: $XDG_RUNTIME_DIR/quirel
// when XDG_RUNTIME_DIR is set, then $TMPDIR/quirel-<uid> (or
// /tmp/quirel-<uid> when TMPDIR is not set).
struct TemporaryFolderTry {
  std::string mFolder;
  bool mShared = false;  // in a folder others may write: one beside it may be used
  int mErr = 0;          // why it could not be used (after TemporaryItemsFolder)
};
std::vector<TemporaryFolderTry> TemporaryItemsFolderNames();

// The per-user folder for temporary items: the first of
// TemporaryItemsFolderNames that can be had, created with mode 0700. Only
// a real folder (not a link) owned by this user, with no group or other
// permission bits, is used; an unusable runtime folder (missing, or
// another user's after su) is passed over. Under a shared $TMPDIR another
// user may have taken the name first; then a folder of our own beside it,
// quirel-<uid>-XXXXXX, is used instead (one made earlier by this user, or
// a new one; the same one for the rest of the process). Returns 0 and sets
// *path, or the errno value of the first folder tried; `tried`, when
// given, receives every folder tried with its errno value.
int TemporaryItemsFolder(std::string* path, std::vector<TemporaryFolderTry>* tried = nullptr);

// Removes from the temporary items folder what runs of this user that have
// ended left there: preview FIFOs "quirel-preview-PID-N" whose process is
// gone (or now runs another program), and Group 4 buffers "quirel-" + 20
// characters + ".tif", which a run holds open but never under their name.
// A live run's files stay. Returns how many were removed.
int RemoveDeadRunLeftovers();

// A reference to an existing file that survives renames: device and inode.
struct FileRef {
  dev_t device = 0;
  ino_t inode = 0;
  bool valid = false;
};

// Returns 0 and fills *ref from stat(2), or the errno value.
int MakeFileRef(const std::string& path, FileRef* ref);

}  // namespace quirel::host
