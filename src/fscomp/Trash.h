#pragma once
// Moving a file to the trash the way Linux desktops do (the freedesktop.org trash
// specification), so that a file manager lists it and can put it back.
//
// Which trash: the home trash ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) for a
// file on the same device as that folder; otherwise the trash at the top folder of the
// file's own mount: $topdir/.Trash/$uid when $topdir/.Trash is a real folder (not a link)
// with the sticky bit, else $topdir/.Trash-$uid (made with mode 0700). The top folder is
// found by going up from the file's folder while the device stays the same.
//
// How: first info/NAME.trashinfo is created exclusively ("[Trash Info]", Path= the absolute
// original path percent-encoded from its raw bytes, DeletionDate= local time
// YYYY-MM-DDThh:mm:ss), then the file is renamed from its verified folder into files/NAME.
// A name already taken in the trash becomes "stem.2.ext", "stem.3.ext"... A file is never
// copied: when no trash on its own device can be used, nothing is changed and the result
// says why.
//
// Putting a file back is the same rename the other way, to the folder it came from found
// again from the walk's start folder; neither direction ever replaces an existing entry.
#include <string>
#include <string_view>

#include "fscomp/FileIdentity.h"

struct TTrashResult {
  int Error = 0;          // 0: moved; else the errno of the step that failed
  std::string Reason;     // on failure: why, in plain words (the path is not included)
  std::string TrashDir;   // the trash folder chosen (its path, for showing), if any
  std::string EntryName;  // the name under files/ (and, with ".trashinfo", under info/)
};

// Moves the file a lookup matched (AFound must be lsMatch) into the trash of its device.
// AFullPath is the path the file was found under; a relative one is made absolute from the
// current folder for the .trashinfo.
TTrashResult MoveFoundFileToTrash(const TFoundFile& AFound, std::string_view AFullPath);

// A file moved to the trash, with what putting it back needs.
struct TTrashedEntry {
  std::string FullPath;    // where it was (and goes back to), as the walk reported it
  TFileIdentity Identity;  // the file's identity (a rename keeps it): a restore checks the entry
  std::string TrashDir;    // the trash folder (path) and the entry's name under files/ and,
  std::string EntryName;   // with ".trashinfo", under info/
};

enum class TRestoreOutcome {
  uoRestored,      // back at its path; its .trashinfo removed
  uoPlaceTaken,    // something is at its path again: left in the trash
  uoEntryChanged,  // the trash entry is gone or is no longer that file: nothing done
  uoRefused        // the folder is gone or changed, or the system refused: left in the trash
};
using enum TRestoreOutcome;

struct TRestoreFileResult {
  TRestoreOutcome Outcome = uoRefused;
  int Error = 0;         // the errno behind the outcome, when there is one (EEXIST for a place taken)
  std::string Reason;    // anything but uoRestored: why, in plain words (the path is not included)
  std::string FullPath;  // the file's original path
};

// Puts one trashed file back where it was. The entry in the trash must still be the very file
// that was moved (its identity, without following links); the folder it came from is found
// again from ARoot without following links (the start folder itself only while it is the
// folder the walk opened). The file goes back with RenameNoReplace, so nothing at its path is
// ever overwritten; then its .trashinfo is removed.
TRestoreFileResult RestoreFromTrash(const TWalkRoot& ARoot, const TTrashedEntry& AEntry);

// Renames the entry AFrom of folder AFromDir to ATo in AToDir, never replacing an entry at
// ATo: renameat2 with RENAME_NOREPLACE, or where the file system or the kernel refuses that
// flag (EINVAL, ENOSYS) a hard link under the new name and then the old name removed. Not for
// folders. Returns 0, or the errno of the refusal: EEXIST when ATo is taken, and the error of
// linkat (EPERM for a file system without hard links) when neither way is possible; then
// nothing is changed.
int RenameNoReplace(int AFromDir, const char* AFrom, int AToDir, const char* ATo);

// The encoding of Path= in a .trashinfo file: every byte outside A-Z a-z 0-9 - _ . ~ and
// "/" as %XX. Decode gives back the exact bytes (a malformed escape is kept as it is).
std::string TrashPercentEncode(std::string_view ABytes);
std::string TrashPercentDecode(std::string_view AText);

// The home trash folder: $XDG_DATA_HOME/Trash when that variable holds an absolute path,
// else $HOME/.local/share/Trash.
std::string HomeTrashPath();
