// The main window's text reports ("Save to File" on the System Information page): the component
// list and the installed-kit list, and the version shown for the installed kits.
//
// Reports are Windows-1252 text with CR LF line ends. Cells are measured in characters: a cell
// is cut to its column's width or padded with blanks to it; control characters (CR and LF too)
// become blanks and characters the code page cannot hold become '?', so every line keeps its
// width whatever the texts hold.
#pragma once

#include <string>
#include <vector>

#include "shell/startup/component_list.h"

inline constexpr char16_t kComponentReportName[] = u"Lumetra Components List.txt";
inline constexpr char16_t kKitReportName[] = u"Lumetra Install Kit List.txt";
// The shell's installation folder as the platform sees it: where the kit report goes.
inline constexpr char16_t kShellProgramFolder[] = u"C:\\Program Files\\Lumetra\\Wrenchbay6";
// The version shown while no kit is installed.
inline constexpr char16_t kDefaultAppVersion[] = u"6.0.0.0 (Service Pack 0)";

// One installed kit as the model gives it.
struct KitInfo {
  std::u16string name;
  std::u16string version;
  std::u16string servicePack;  // "0" or empty: none
};

// What the "Kits Installed" tab shows: the version label and one row per kit after the first.
struct VersionInfo {
  std::u16string appVersion = kDefaultAppVersion;
  struct Row {
    std::u16string kit;
    std::u16string servicePack;  // "Service Pack n", or empty
  };
  std::vector<Row> kitRows;
};

VersionInfo MakeVersionInfo(const std::vector<KitInfo>& kits);

// The local date and time a report is stamped with.
struct ReportTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
ReportTime ReportTimeNow();

// The reports' bytes, lines ended by CR LF.
std::string ComponentReport(const std::vector<ComponentRow>& rows, const ReportTime& time);
std::string KitReport(const VersionInfo& info, const ReportTime& time);

// `folder` and `name` joined by a backslash (or the '/' a POSIX folder uses) unless the folder
// ends with one.
std::u16string ReportPath(const std::u16string& folder, const std::u16string& name);

// Writes `content` as the file at the Windows path `path`: to a temporary file beside it,
// renamed over the old one only once wholly written, so a failure leaves the old report as it
// was. A read-only report is replaced; a folder, link or other non-file at the name is not.
// False, with the reason in *why, when nothing was written.
bool WriteReportFile(const std::u16string& path, const std::string& content, std::u16string* why);
