// What the shell's main window reads of the model besides units, modules and applications: the
// fixed utilities it offers and their commands, the access to the configuration, the installed
// kits, the folders of the notice program and of the reports, and the model's launchers.
//
// The running face reads the registry below HKLM\SOFTWARE\Lumetra\Hullplan:
//   Utilities  "Visible"              REG_SZ, utility ids separated by "," (texts that are no
//                                     number are left out; missing: every utility)
//              "Command<id>"          REG_SZ, the command line of utility <id> (missing: empty)
//              "ConfigurationAccess"  REG_DWORD (missing: 2, the configuration may be changed)
//              "NoticeProgramFolder"  REG_SZ (missing: C:\Program Files\Lumetra\Noticecast\)
//              "ReportFolder"         REG_SZ (missing: C:\Lumetra\Reports\)
//   Kits\<n>   "Name", "Version", "ServicePack" REG_SZ, one subkey per kit, in the numeric order
//              of the subkeys' names (names that are no number are left out)
// Every member throws the model's error on a failure (the fake's planned ones included).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/hullplan/launcher.h"

namespace Hullplan {

inline constexpr char16_t kUtilitiesKey[] = u"SOFTWARE\\Lumetra\\Hullplan\\Utilities";
inline constexpr char16_t kKitsKey[] = u"SOFTWARE\\Lumetra\\Hullplan\\Kits";

struct KitRecord {
  std::u16string name;
  std::u16string version;
  std::u16string servicePack;
  bool operator==(const KitRecord&) const = default;
};

class IShellUtilities {
 public:
  virtual ~IShellUtilities() = default;
  virtual std::vector<LONG> VisibleUtilities() = 0;
  virtual std::u16string GetUtilityCommand(LONG id) = 0;
  // 2: Settings and Passwords may be offered.
  virtual LONG ConfigurationAccess() = 0;
  virtual std::vector<KitRecord> InstalledKits() = 0;
  virtual std::u16string NoticeProgramFolder() = 0;
  virtual std::u16string ReportFolder() = 0;
  virtual std::shared_ptr<ILauncher> CreateLauncher(const std::u16string& name, const std::u16string& path) = 0;
  // Starts the file explorer: the command of utility 3.
  virtual void OpenFileExplorer() = 0;
};

// The running face over the registry; its launchers start through `starter`, which must outlive
// it.
NORRIK_API std::shared_ptr<IShellUtilities> CreateShellUtilities(IProgramStarter& starter);

// The recording face: values in memory, failures planned by member name ("GetUtilityCommand",
// "InstalledKits", ...), launchers that start through the given starter.
class NORRIK_API FakeShellUtilities : public IShellUtilities {
 public:
  explicit FakeShellUtilities(IProgramStarter& starter) : m_starter(starter) {}
  std::vector<LONG> VisibleUtilities() override;
  std::u16string GetUtilityCommand(LONG id) override;
  LONG ConfigurationAccess() override;
  std::vector<KitRecord> InstalledKits() override;
  std::u16string NoticeProgramFolder() override;
  std::u16string ReportFolder() override;
  std::shared_ptr<ILauncher> CreateLauncher(const std::u16string& name, const std::u16string& path) override;
  void OpenFileExplorer() override;

  std::map<std::string, HRESULT> failures;
  std::vector<std::string> calls;
  std::vector<LONG> visible;
  std::map<LONG, std::u16string> commands;
  LONG configurationAccess = 2;
  std::vector<KitRecord> kits;
  std::u16string noticeFolder = u"C:\\Program Files\\Lumetra\\Noticecast\\";
  std::u16string reportFolder = u"C:\\Lumetra\\Reports\\";

 private:
  void Enter(const std::string& member);
  IProgramStarter& m_starter;
};

}  // namespace Hullplan
