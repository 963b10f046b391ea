// The three start-up lists of the shell model, shared by its faces: entries in memory that Clear
// and Add change, and the registry form the running face stores them in, one key per list under
// HKLM\SOFTWARE\Lumetra\Hullplan ("StartupOnlineApps", "StartupOfflineApps",
// "StartupIntegratedApps") with one subkey per entry, numbered from 1 in list order, holding
// the entry's texts as REG_SZ values and the module identifier as a REG_DWORD.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hullplan/settings_objects.h"

namespace Hullplan {

struct StartupOnlineEntry {
  LONG moduleId = 0;
  std::u16string location;
  std::u16string identity;
  std::u16string appName;
  std::u16string parameters;
};

struct StartupOfflineEntry {
  std::u16string appName;
  std::u16string familyName;
  std::u16string parameters;
};

struct StartupIntegratedEntry {
  std::u16string appName;
  std::u16string parameters;
};

struct StartupListsData {
  std::vector<StartupOnlineEntry> online;
  std::vector<StartupOfflineEntry> offline;
  std::vector<StartupIntegratedEntry> integrated;
};

// The list objects over one shared set of entries. `enter` is told the member name before each
// call ("StartupOnlineApps.Add", ...) and may throw to make it fail.
class NORRIK_API StartupLists {
 public:
  StartupLists(std::shared_ptr<StartupListsData> data, std::function<void(const std::string&)> enter);
  std::shared_ptr<IStartupOnlineAppList> Online() { return m_online; }
  std::shared_ptr<IStartupOfflineAppList> Offline() { return m_offline; }
  std::shared_ptr<IStartupIntegratedAppList> Integrated() { return m_integrated; }
  StartupListsData& Data() { return *m_data; }

 private:
  std::shared_ptr<StartupListsData> m_data;
  std::shared_ptr<IStartupOnlineAppList> m_online;
  std::shared_ptr<IStartupOfflineAppList> m_offline;
  std::shared_ptr<IStartupIntegratedAppList> m_integrated;
};

inline constexpr char16_t kStartupOnlineKey[] = u"SOFTWARE\\Lumetra\\Hullplan\\StartupOnlineApps";
inline constexpr char16_t kStartupOfflineKey[] = u"SOFTWARE\\Lumetra\\Hullplan\\StartupOfflineApps";
inline constexpr char16_t kStartupIntegratedKey[] =
    u"SOFTWARE\\Lumetra\\Hullplan\\StartupIntegratedApps";

// The stored lists; a list that is missing or unreadable reads as empty, an entry without an
// application name is left out.
NORRIK_API StartupListsData ReadStoredStartupLists();
// Replaces one stored list by `data`'s, in one registry batch: on failure the stored list is as
// it was. Throws `_com_error`.
NORRIK_API void StoreStartupOnlineApps(const StartupListsData& data);
NORRIK_API void StoreStartupOfflineApps(const StartupListsData& data);
NORRIK_API void StoreStartupIntegratedApps(const StartupListsData& data);

}  // namespace Hullplan
