#pragma once
// Texts between the core (UTF-8 std::string, file names as raw bytes) and Qt.
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

// For showing: valid UTF-8 as it is; each byte that is not valid UTF-8 as "\xNN", so a
// name that is not UTF-8 stays readable.
QString DisplayText(std::string_view AText);
// A path or file name as shown in the window: never the same text for two different paths
// (DisplayPath). Every place that shows a path goes through it.
QString ShownPath(std::string_view APath);
// The folder a folder box names, as bytes: its text with leading and trailing blanks cut,
// read back from the shown form (ReadDisplayPath), and "~" or "~/..." standing for the home
// folder as in a shell. When the text taken as it stands names something and its reading
// names nothing (a name holding "\\x41" typed by hand), the text as it stands wins.
std::string TypedFolder(const QString& AText);
// A number of bytes for people: "812 bytes", "3.40 MB", "1.21 GB" (ByteSizeText, as the
// command line writes them).
QString SizeText(uint64_t ABytes);
// A count with thousands separated by commas: "10,029" (GroupedCount).
QString CountText(uint64_t ACount);
// A UTF-8 text typed by the user.
inline std::string ToStd(const QString& AText) { return AText.toStdString(); }
inline QString ToQ(std::string_view AText) {
  return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}
