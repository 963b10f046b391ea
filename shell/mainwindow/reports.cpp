/*
 * Builds the component and kit reports as fixed-width text in memory and writes a finished report
 * to disk in one step. Both reports start with the shared banner from Header and add their table
 * line by line through Line, with Cell giving each value its column's width. MakeVersionInfo
 * prepares the data that KitReport prints. The time is passed in, so the same input gives the same
 * bytes.
 */
#include "shell/mainwindow/reports.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "platform/win32/file_replace.h"
#include "platform/win32/paths.h"
#include "platform/win32/text.h"

namespace {

// `text` in the ANSI code page, control characters as blanks.
std::string Ansi(std::u16string text) {
  // Runs before the conversion, so a CR or LF inside a name cannot break a table row in two.
  for (char16_t& c : text)
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = u' ';
  return norrik::Utf16ToAnsi(text);
}

// A cell: cut or padded to `width` characters (one byte each in the code page).
std::string Cell(const std::u16string& text, std::size_t width) {
  std::string ansi = Ansi(text);
  ansi.resize(width, ' ');
  return ansi;
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

void Line(std::string& out, const std::string& line) { out += line + "\r\n"; }

std::string Header(const char* title, const ReportTime& t) {
  char date[32], time[16];
  std::snprintf(date, sizeof(date), "%04d-%02d-%02d", t.year, t.month, t.day);
  std::snprintf(time, sizeof(time), "%02d:%02d", t.hour, t.minute);
  std::string out;
  Line(out, Repeat('=', 36));
  // 35 characters and the closing "=" make the 36 of the rule; `title` is not padded, so callers
  // pass exactly 36 characters.
  Line(out, Cell(u"=   Lumetra Norrik-Q7", 35) + "=");
  Line(out, title);
  Line(out, Repeat('=', 36));
  Line(out, "");
  Line(out, std::string("Date: ") + date);
  Line(out, std::string("Time: ") + time);
  Line(out, "");
  return out;
}

}  // namespace

VersionInfo MakeVersionInfo(const std::vector<KitInfo>& kits) {
  VersionInfo info;
  auto servicePack = [](const std::u16string& sp) {
    return sp.empty() || sp == u"0" ? std::u16string() : u"Service Pack " + sp;
  };
  // The first kit gives the version label: version "6.1" with service pack "2" becomes "6.1
  // (Service Pack 2)", with "0" just "6.1". Without kits the default label stays.
  if (!kits.empty()) {
    info.appVersion = kits[0].version;
    if (!servicePack(kits[0].servicePack).empty()) info.appVersion += u" (" + servicePack(kits[0].servicePack) + u")";
  }
  for (std::size_t k = 1; k < kits.size(); ++k) info.kitRows.push_back({kits[k].name, servicePack(kits[k].servicePack)});
  return info;
}

ReportTime ReportTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

std::string ComponentReport(const std::vector<ComponentRow>& rows, const ReportTime& time) {
  std::string out = Header("=   List of installed components   =", time);
  // The widths here must match the rows below: 2 + 70 + 3 + 20 + 2 = 97 characters a line. The two
  // heading lines reach 97 with their own blank counts.
  const std::string rule = "|=" + Repeat('=', 70) + "=|=" + Repeat('=', 20) + "=|";
  Line(out, rule);
  Line(out, "| Component " + Repeat(' ', 60) + " | Version              |");
  Line(out, "| Path " + Repeat(' ', 65) + " | " + Repeat(' ', 20) + " |");
  Line(out, rule);
  for (const ComponentRow& row : rows) {
    Line(out, "| " + Cell(row.name, 70) + " | " + Cell(row.version, 20) + " |");
    Line(out, "| " + Cell(row.folder, 70) + " | " + Repeat(' ', 20) + " |");
    Line(out, "|-" + Repeat('-', 70) + "-|-" + Repeat('-', 20) + "-|");
  }
  return out;
}

std::string KitReport(const VersionInfo& info, const ReportTime& time) {
  std::string out = Header("=   List of Installed Kits         =", time);
  Line(out, "Wrenchbay 6, Version " + Ansi(info.appVersion));
  Line(out, "");
  // Same scheme with columns of 57 and 16: 80 characters a line.
  const std::string rule = "|=" + Repeat('=', 57) + "=|=" + Repeat('=', 16) + "=|";
  Line(out, rule);
  Line(out, "| Kit(s) " + Repeat(' ', 51) + "| Service Pack     |");
  Line(out, rule);
  for (const VersionInfo::Row& row : info.kitRows) {
    Line(out, "| " + Cell(row.kit, 57) + " | " + Cell(row.servicePack, 16) + " |");
    Line(out, "|-" + Repeat('-', 57) + "-|-" + Repeat('-', 16) + "-|");
  }
  return out;
}

std::u16string ReportPath(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  if (folder.back() == u'\\' || folder.back() == u'/') return folder + name;
  // A '/' counts only when no backslash occurs: "/tmp/out" is joined with '/', "C:/a\b" and a bare
  // "out" with a backslash.
  const bool posix = folder.find(u'/') != std::u16string::npos && folder.find(u'\\') == std::u16string::npos;
  return folder + (posix ? u"/" : u"\\") + name;
}

bool WriteReportFile(const std::u16string& path, const std::string& content, std::u16string* why) {
  const std::string target = norrik::MapPath(path);
  struct stat st {};
  // lstat looks at a link itself, not at its target. When nothing is there yet it fails and the
  // write goes on.
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (why) *why = u"something other than a file is at " + path;
    return false;
  }
  if (!norrik::ReplaceFileContent(target, content)) {
    if (why) *why = u"cannot write " + path;
    return false;
  }
  return true;
}
