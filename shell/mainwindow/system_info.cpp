/*
 * Holds the state and the actions behind the System Information page and finds the language's
 * version of a help file. The component list is gathered on the first opening of its tab and kept;
 * sorting reorders that kept list, and the component report prints it as it then stands. Both
 * report buttons end in Save, which tells the outcome through the host. ModuleInfoPage decides
 * which page pbMoreInfo_Click shows.
 */
#include "shell/mainwindow/system_info.h"

#include <algorithm>
#include <cstdio>

#include "platform/forms/controls.h"
#include "platform/win32/paths.h"
#include "platform/win32/text.h"
#include "shell/startup/log_message.h"
#include "shell/startup/window_procedures.h"

namespace {

// The module information's topic in a compiled help file.
constexpr LONG kModuleInfoContext = 10001010;

// Puts the locale before the extension: "C:\Help\io.chm" with 1033 gives "C:\Help\io_1033.chm". A
// dot counts only after the last separator, so "C:\v1.2\io" becomes "C:\v1.2\io_1033".
std::u16string Variant(const std::u16string& path, LONG locale) {
  char digits[24];
  std::snprintf(digits, sizeof(digits), "_%04d", static_cast<int>(locale));
  const std::size_t sep = path.find_last_of(u"\\/");
  const std::size_t dot = path.rfind(u'.');
  const bool hasExtension = dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep);
  const std::size_t at = hasExtension ? dot : path.size();
  return path.substr(0, at) + norrik::Utf8ToUtf16(digits) + path.substr(at);
}

// Changes ASCII letters only, which is enough to compare an extension.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return text;
}

// Returns a reference into `row`, so the sort compares without copying; a number outside 1 to 3
// means the name.
const std::u16string& Column(const ComponentRow& row, int column) {
  switch (column) {
    case 1: return row.version;
    case 2: return row.type;
    case 3: return row.folder;
    default: return row.name;
  }
}

}  // namespace

std::optional<std::u16string> LanguageFile(const std::u16string& path, LONG locale) {
  // The wanted language goes first, English (1033) is the fallback; nullopt means neither file can
  // be read.
  for (LONG candidate : {locale, LONG{1033}}) {
    const std::u16string file = Variant(path, candidate);
    if (norrik::FileCanBeOpenedForReading(file)) return file;
  }
  return std::nullopt;
}

std::optional<std::u16string> ModuleInfoPage(const std::u16string& path, LONG locale) {
  const std::size_t sep = path.find_last_of(u"\\/");
  const std::size_t dot = path.rfind(u'.');
  const bool compiled = dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep) &&
                        Upper(path.substr(dot)) == u".CHM";
  if (!compiled) return LanguageFile(path, locale);
  // The page the help viewer opens for the module topic, of the language's file or the English one.
  std::u16string page = HelpTopicPage(Variant(path, locale), kModuleInfoContext);
  // An empty page means there is no topic to show, and callers test for nullopt alone.
  if (page.empty()) return std::nullopt;
  return page;
}

LONG CSystemInfoPage::HelpContext(int tab) {
  switch (tab) {
    case kKits: return 10007030;
    case kComponents: return 10007040;
    default: return 10007020;
  }
}

CSystemInfoPage::CSystemInfoPage(ISystemInfoHost& host, std::function<std::vector<ComponentRow>()> components,
                                 std::function<std::u16string(const std::u16string&)> translate)
    : m_host(host), m_components(std::move(components)), m_translate(std::move(translate)) {}

// Keeps the result, since the kit report is later printed from `version`.
void CSystemInfoPage::ShowVersionInfo(const std::vector<KitInfo>& kits) { version = MakeVersionInfo(kits); }

void CSystemInfoPage::tabAbout_Click(int tab) {
  // Set before the early return, so the help context follows the tab even when nothing has to be
  // gathered.
  helpContextId = HelpContext(tab);
  if (tab != kComponents || componentsFilled) return;
  m_host.SetBusy(true);
  // Set before DoEvents, so that whatever is drawn there already sees the busy state; the
  // gathering after it holds up this thread.
  componentsBusy = true;
  m_host.DoEvents();
  components = m_components();
  componentsFilled = true;
  // Sorts the fresh list by name and selects its first row.
  lvwComp_ColumnClick(0);
  componentsBusy = false;
  m_host.SetBusy(false);
}

void CSystemInfoPage::lvwComp_ColumnClick(int column) {
  sortColumn = std::clamp(column, 0, 3);
  // Stable, so rows equal in this column keep their former order: sorting by name and then by
  // version leaves the names in order within each version. The order is ascending, and a second
  // click on the column does not reverse it.
  std::stable_sort(components.begin(), components.end(), [&](const ComponentRow& a, const ComponentRow& b) {
    return norrik::CompareNoCase(Column(a, sortColumn), Column(b, sortColumn)) < 0;
  });
  // The old selection is not carried along with its row; -1 stands for an empty list.
  selectedRow = components.empty() ? -1 : 0;
}

std::u16string CSystemInfoPage::Save(const std::u16string& path, const std::string& content) {
  std::u16string why;
  if (!WriteReportFile(path, content, &why)) {
    // The reason goes to the log only; the status bar names just the path, and the empty result
    // tells the caller that nothing was saved.
    LogMessage(kLogError, 0, u"The report was not saved: " + why);
    m_host.SetStatus(m_translate(u"The list could not be saved under") + u" " + path);
    return {};
  }
  // The status bar tells the outcome of the last save, this one's too.
  // The dictionary's texts are trimmed as they are read: a phrase is looked up without the
  // blank that joins it to the path.
  m_host.SetStatus(m_translate(u"The list has been saved under") + u" " + path);
  m_host.ShowInformation(m_translate(u"The list has been saved under") + u"\r\n" + path);
  return path;
}

std::u16string CSystemInfoPage::pbAboutDumpComponents_Click(const std::u16string& reportFolder) {
  return Save(ReportPath(reportFolder, kComponentReportName), ComponentReport(components, clock()));
}

std::u16string CSystemInfoPage::pbInstallKitDump_Click() {
  return Save(ReportPath(kShellProgramFolder, kKitReportName), KitReport(version, clock()));
}

void CSystemInfoPage::Link_Click(int link) {
  // Any number but 0 and 1 means the registration address. For mail the address opened is
  // mailLink, while LinkText shows `mail`.
  const std::u16string& address = link == 0 ? contact.mailLink : link == 1 ? contact.web : contact.registration;
  if (!m_host.OpenLink(address)) LogMessage(kLogError, 0, u"The link could not be opened: " + address);
}

std::u16string CSystemInfoPage::LinkText(int link) const {
  if (link == 0) return contact.mail;
  if (link == 1) return contact.web;
  return Translate(u"Product registration:") + u" " + contact.registration;
}

void CSystemInfoPage::pbMoreInfo_Click(const std::optional<std::u16string>& infoFile, LONG locale) {
  // No information file for the slot is only logged; a file whose page cannot be found is reported
  // to the user below.
  if (!infoFile) {
    LogMessage(kLogError, 0, u"pbMoreInfo_Click: the selected slot has no module information");
    return;
  }
  // The page the button was enabled for; gone since, the user is told.
  if (const std::optional<std::u16string> page = ModuleInfoPage(*infoFile, locale))
    m_host.ShowHelpPage(*page);
  else
    m_host.ShowHelpMissing();
}
