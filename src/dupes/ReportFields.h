#pragma once
// The JSON report's field names and the words of its values, spelled once for the writer
// (ReportJson.cpp) and the reader of a saved report (SavedReport.cpp).
#include <string_view>

namespace JsonField {
// The report.
inline constexpr std::string_view Listed = "listed";      // names listed
inline constexpr std::string_view Recorded = "recorded";  // files recorded
inline constexpr std::string_view Skipped = "skipped";    // folders that could not be read
inline constexpr std::string_view SkippedFolders = "skipped_folders";
inline constexpr std::string_view Complete = "complete";  // false: the walk or the comparison was stopped
inline constexpr std::string_view Names = "names";
inline constexpr std::string_view Root = "root";  // the start folder, with its identity
inline constexpr std::string_view RootDev = "root_dev";
inline constexpr std::string_view RootIno = "root_ino";
inline constexpr std::string_view ToRemove = "to_remove";  // with verdicts: the copies and bytes to free
inline constexpr std::string_view BytesToFree = "bytes_to_free";
// A name.
inline constexpr std::string_view Name = "name";
inline constexpr std::string_view Copies = "copies";
// A copy.
inline constexpr std::string_view Size = "size";
inline constexpr std::string_view Time = "time";  // as the window shows it
inline constexpr std::string_view TimeIso = "time_iso";
inline constexpr std::string_view MtimeNs = "mtime_ns";
inline constexpr std::string_view Path = "path";
inline constexpr std::string_view Flag = "flag";
inline constexpr std::string_view Content = "content";
inline constexpr std::string_view Dev = "dev";
inline constexpr std::string_view Ino = "ino";
inline constexpr std::string_view Action = "action";
inline constexpr std::string_view Reason = "reason";  // with verdicts: why kept or removed
// The search by contents: a report of groups instead of names.
inline constexpr std::string_view Match = "match";  // ReportWord::ByContent (absent: by name)
inline constexpr std::string_view Groups = "groups";
inline constexpr std::string_view Hash = "hash";              // a group's XXH3-128, 32 hexadecimal digits
inline constexpr std::string_view Links = "links";            // a copy's other paths (hard links of its file)
inline constexpr std::string_view Unreadable = "unreadable";  // files that could not be compared
inline constexpr std::string_view UnreadableFiles = "unreadable_files";  // each {"path", "error"}
inline constexpr std::string_view Error = "error";
}  // namespace JsonField

// A copy's verdict ("action", and the text report's last field) and its flag when gone.
namespace ReportWord {
inline constexpr std::string_view Keep = "keep";
inline constexpr std::string_view Remove = "remove";
inline constexpr std::string_view Gone = "D";
inline constexpr std::string_view ByContent = "content";  // "match"
inline constexpr std::string_view ByName = "name";
inline constexpr std::string_view Link = "link";  // the text report's first field of a hard link
}  // namespace ReportWord
