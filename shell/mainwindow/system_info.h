// The "System Information" page of the main window (About, Kits Installed, Components), its
// reports and links, and the "Module Information" button's file rule.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/mainwindow/reports.h"

class CShell;

// The maker's contact details on the About tab and the addresses its three links open.
struct ContactDetails {
  std::u16string maker = u"Lumetra Instruments";
  std::u16string address = u"12 Harbour Road, Norrik Bay";
  std::u16string mail = u"support@lumetra.example";
  std::u16string mailLink = u"mailto:support@lumetra.example";
  std::u16string web = u"https://www.lumetra.example/support";
  std::u16string registration = u"https://www.lumetra.example/register";
};

// What the page asks of the window around it. The real face is the main window's view; tests
// record.
class ISystemInfoHost {
 public:
  virtual ~ISystemInfoHost() = default;
  // The information box ("Wrenchbay 6", OK) with `text`.
  virtual void ShowInformation(const std::u16string& text) = 0;
  virtual void SetStatus(const std::u16string& text) = 0;
  // The hourglass on the main window (true) or the normal pointer.
  virtual void SetBusy(bool busy) = 0;
  // Lets pending window messages run.
  virtual void DoEvents() = 0;
  // Opens `address` with the desktop's opener; false when it could not be started.
  virtual bool OpenLink(const std::u16string& address) = 0;
  // Shows `page` (an HTML file) in the help viewer.
  virtual void ShowHelpPage(const std::u16string& page) = 0;
  // Tells the user that no help is available for the topic.
  virtual void ShowHelpMissing() = 0;
};

// The path of the language's variant of `path` ("dir\base_LLLL.ext", the locale with at least
// four digits), else of its 1033 variant, when that file exists; nullopt when neither does.
std::optional<std::u16string> LanguageFile(const std::u16string& path, LONG locale);
// The page "Module Information" opens for a module's information file `path`, in the language
// of `locale` or else in English: of a compiled help file ("X.chm"), its topic 10001010 among
// the pages of the variant's folder ("X_LLLL\10001010.html"); of any other file, the variant
// itself ("X_LLLL.html"). nullopt when no such page exists.
std::optional<std::u16string> ModuleInfoPage(const std::u16string& path, LONG locale);
// Whether "Module Information" has a page to open: the very page ModuleInfoPage gives.
inline bool ModuleInfoFileExists(const std::u16string& path, LONG locale) {
  return ModuleInfoPage(path, locale).has_value();
}

class CSystemInfoPage {
 public:
  // Tab indexes of `tabAbout`.
  enum Tab { kAbout = 0, kKits = 1, kComponents = 2 };
  // The help context ids the tabs take.
  static LONG HelpContext(int tab);

  // `components` fills the Components list (the shell's ListAllComponents in the real window).
  CSystemInfoPage(ISystemInfoHost& host, std::function<std::vector<ComponentRow>()> components,
                  std::function<std::u16string(const std::u16string&)> translate);

  // `text` in the window's language, for the texts the view shows.
  std::u16string Translate(const std::u16string& text) const { return m_translate ? m_translate(text) : text; }

  // ---- state the view draws ----
  VersionInfo version;
  std::vector<ComponentRow> components;
  int sortColumn = 0;  // 0 name, 1 version, 2 type, 3 folder
  int selectedRow = -1;
  bool componentsFilled = false;
  bool componentsBusy = false;  // the wait picture shows, the list is disabled
  LONG helpContextId = 10007020;
  ContactDetails contact;

  // Fills the version label and the kit rows.
  void ShowVersionInfo(const std::vector<KitInfo>& kits);
  // The tab control's click: the help context, and the component list on its first showing.
  void tabAbout_Click(int tab);
  // Sorts the components by `column` (ascending, case ignored, ties keep their order).
  void lvwComp_ColumnClick(int column);
  // The "Save to File" buttons: the report written and its path shown; a failure logged at
  // level 1 and told in the status bar, the old report kept. Returns the path, or empty.
  std::u16string pbAboutDumpComponents_Click(const std::u16string& reportFolder);
  std::u16string pbInstallKitDump_Click();
  // The About tab's links: 0 mail, 1 web page, 2 product registration.
  void Link_Click(int link);
  // What link `link` shows: the mail address, the web page, and the registration page after
  // its translated name, so that a language chosen later reaches it as the page's other texts.
  std::u16string LinkText(int link) const;
  // "Module Information": `infoFile` is the selected module's file (nullopt when the slot holds
  // no module or the look-up failed, which is logged and does nothing more).
  void pbMoreInfo_Click(const std::optional<std::u16string>& infoFile, LONG locale);

  // The clock the reports are stamped with.
  std::function<ReportTime()> clock = ReportTimeNow;

 private:
  std::u16string Save(const std::u16string& path, const std::string& content);

  ISystemInfoHost& m_host;
  std::function<std::vector<ComponentRow>()> m_components;
  std::function<std::u16string(const std::u16string&)> m_translate;
};
