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
#include <string>
#include <string_view>

class TFoundFile;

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

// The encoding of Path= in a .trashinfo file: every byte outside A-Z a-z 0-9 - _ . ~ and
// "/" as %XX. Decode gives back the exact bytes (a malformed escape is kept as it is).
std::string TrashPercentEncode(std::string_view ABytes);
std::string TrashPercentDecode(std::string_view AText);

// The home trash folder: $XDG_DATA_HOME/Trash when that variable holds an absolute path,
// else $HOME/.local/share/Trash.
std::string HomeTrashPath();
