/*
 * Keeps the start-up applications as three lists over one shared set of entries and moves them to
 * and from the registry. The list objects report each call to the enter callback before they touch
 * the entries, and hand out items that are copies. Clear and Add change memory alone; the registry
 * changes when one of the Store functions is called with the data. Storing rewrites a whole list
 * inside one registry batch through Writer, and reading rebuilds the entries from the numbered
 * subkeys, so both sides must use the same value names.
 */
#include "platform/hullplan/startup_lists.h"

#include <algorithm>
#include <map>

#include "platform/hullplan/hullplan.h"
#include "platform/win32/errors.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace Hullplan {

namespace {

using Enter = std::function<void(const std::string&)>;

// Holds what the three lists share: counting, clearing, checked access and the report to m_enter.
// A derived list supplies Entries(), which picks its own vector out of the shared data, so Clear
// on one list leaves the other two alone.
template <class Entry, class Base>
class ListBase : public Base {
 public:
  ListBase(std::shared_ptr<StartupListsData> data, Enter enter, std::string name)
      : m_data(std::move(data)), m_enter(std::move(enter)), m_name(std::move(name)) {}
  LONG Count() override {
    m_enter(m_name + ".Count");
    return static_cast<LONG>(Entries().size());
  }
  void Clear() override {
    m_enter(m_name + ".Clear");
    Entries().clear();
  }

 protected:
  virtual std::vector<Entry>& Entries() = 0;
  // Indexes count from 1: with three entries, 1 to 3 are valid and 0 or 4 raise DISP_E_BADINDEX.
  // The call is reported as ".Item" before the check, so a bad index is reported too. The
  // reference lasts only until the vector changes; the Item methods copy the entry at once.
  const Entry& At(LONG index) {
    m_enter(m_name + ".Item");
    if (index < 1 || index > static_cast<LONG>(Entries().size()))
      RaiseError(DISP_E_BADINDEX, u"Invalid index.");
    return Entries()[static_cast<std::size_t>(index - 1)];
  }
  std::shared_ptr<StartupListsData> m_data;
  Enter m_enter;
  std::string m_name;
};

// Owns a copy of its entry, so an item already handed out keeps its values after the list is
// cleared or extended.
class OnlineApp : public IStartupOnlineApp {
 public:
  explicit OnlineApp(StartupOnlineEntry e) : m_entry(std::move(e)) {}
  std::u16string AppName() override { return m_entry.appName; }
  // Builds a new reference at each call, so what a caller changes in it does not reach the entry.
  std::shared_ptr<IModuleRef> ModuleRef() override {
    auto ref = std::make_shared<CModuleRef>();
    ref->put_ModuleId(m_entry.moduleId);
    ref->SetLocation(m_entry.location);
    ref->SetIdentityText(m_entry.identity);
    return ref;
  }

 private:
  StartupOnlineEntry m_entry;
};

class OfflineApp : public IStartupOfflineApp {
 public:
  explicit OfflineApp(StartupOfflineEntry e) : m_entry(std::move(e)) {}
  std::u16string AppName() override { return m_entry.appName; }
  std::u16string FamilyName() override { return m_entry.familyName; }

 private:
  StartupOfflineEntry m_entry;
};

class IntegratedApp : public IStartupIntegratedApp {
 public:
  explicit IntegratedApp(StartupIntegratedEntry e) : m_entry(std::move(e)) {}
  std::u16string AppName() override { return m_entry.appName; }

 private:
  StartupIntegratedEntry m_entry;
};

class OnlineList : public ListBase<StartupOnlineEntry, IStartupOnlineAppList> {
 public:
  using ListBase::ListBase;
  std::shared_ptr<IStartupOnlineApp> Item(LONG index) override {
    return std::make_shared<OnlineApp>(At(index));
  }
  // Takes the values out of ref instead of keeping it, so later changes to ref do not alter the
  // list. As m_enter runs first, a planned failure leaves the list unchanged.
  void Add(IModuleRef& ref, const std::u16string& appName, const std::u16string& parameters) override {
    m_enter(m_name + ".Add");
    m_data->online.push_back({ref.ModuleId(), ref.Location(), ref.IdentityText(), appName, parameters});
  }

 protected:
  std::vector<StartupOnlineEntry>& Entries() override { return m_data->online; }
};

class OfflineList : public ListBase<StartupOfflineEntry, IStartupOfflineAppList> {
 public:
  using ListBase::ListBase;
  std::shared_ptr<IStartupOfflineApp> Item(LONG index) override {
    return std::make_shared<OfflineApp>(At(index));
  }
  void Add(const std::u16string& appName, const std::u16string& familyName,
           const std::u16string& parameters) override {
    m_enter(m_name + ".Add");
    m_data->offline.push_back({appName, familyName, parameters});
  }

 protected:
  std::vector<StartupOfflineEntry>& Entries() override { return m_data->offline; }
};

class IntegratedList : public ListBase<StartupIntegratedEntry, IStartupIntegratedAppList> {
 public:
  using ListBase::ListBase;
  std::shared_ptr<IStartupIntegratedApp> Item(LONG index) override {
    return std::make_shared<IntegratedApp>(At(index));
  }
  void Add(const std::u16string& appName, const std::u16string& parameters) override {
    m_enter(m_name + ".Add");
    m_data->integrated.push_back({appName, parameters});
  }

 protected:
  std::vector<StartupIntegratedEntry>& Entries() override { return m_data->integrated; }
};

// ---- the registry form ----

std::u16string Text(const std::u16string& key, const char16_t* value) {
  return norrik::RegReadText(HKEY_LOCAL_MACHINE, key, value).value_or(u"");
}

// Gives 0 for a missing key or value, another type or a wrong size, so a stored 0 looks the same
// as a missing one. The cast undoes the one in Writer::Put: -1 is stored as 0xFFFFFFFF and reads
// back as -1.
LONG Number(const std::u16string& key, const char16_t* value) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
  DWORD type = 0, v = 0, cb = sizeof(v);
  const LSTATUS rc = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
  RegCloseKey(h);
  return rc == ERROR_SUCCESS && type == REG_DWORD && cb == sizeof(v) ? static_cast<LONG>(v) : 0;
}

// The entry keys of a list, in their numeric order (entries whose name is no number go last,
// in the registry's order).
std::vector<std::u16string> EntryKeys(const char16_t* listKey) {
  // The sort number is a long long so that 1 << 40, given to names that are no number, lies above
  // each value a 32-bit LONG can hold.
  std::vector<std::pair<long long, std::u16string>> keys;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, listKey, 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string n(name, cch);
    std::size_t used = 0;
    const LONG number = norrik::WcsToLong(n, &used);
    // The name must be a number to its last character: "2" sorts before "10", and "2b" goes to the
    // end with the other names.
    keys.emplace_back(!n.empty() && used == n.size() ? number : (1LL << 40), n);
  }
  RegCloseKey(h);
  // Stability matters here: the names that are no number share one sort value and would otherwise
  // lose the registry's order.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::u16string> out;
  for (auto& k : keys) out.push_back(std::u16string(listKey) + u"\\" + k.second);
  return out;
}

// Writes one list from scratch: the constructor empties its key, Next opens the subkey of the next
// entry, and Put fills that subkey. Next must come before the first Put, since m_entry is null
// until then.
class Writer {
 public:
  explicit Writer(const char16_t* listKey) {
    // Deleting the whole tree keeps old entries from surviving a shorter list: going from three
    // entries to one would otherwise leave "2" and "3". A key that was not there yet is no error.
    const LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, listKey);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) Fail(rc);
    Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, listKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &m_list, nullptr));
  }
  ~Writer() {
    if (m_entry) RegCloseKey(m_entry);
    if (m_list) RegCloseKey(m_list);
  }
  void Next() {
    if (m_entry) RegCloseKey(m_entry);
    // Cleared before the create call, so that if it fails the destructor does not close the old
    // handle a second time.
    m_entry = nullptr;
    const std::u16string name = norrik::Utf8ToUtf16(std::to_string(++m_count));
    Check(RegCreateKeyExW(m_list, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_entry,
                          nullptr));
  }
  void Put(const char16_t* name, const std::u16string& text) {
    // The size is in bytes and counts the terminating zero: "AB" takes (2 + 1) * 2 = 6.
    Check(RegSetValueExW(m_entry, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))));
  }
  void Put(const char16_t* name, LONG number) {
    const DWORD v = static_cast<DWORD>(number);
    Check(RegSetValueExW(m_entry, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v)));
  }

 private:
  [[noreturn]] static void Fail(LSTATUS rc) {
    RaiseError(HRESULT_FROM_WIN32(rc), u"The start-up applications could not be saved.");
  }
  static void Check(LSTATUS rc) {
    if (rc != ERROR_SUCCESS) Fail(rc);
  }
  HKEY m_list = nullptr;
  HKEY m_entry = nullptr;
  long long m_count = 0;
};

// Runs fill between opening and committing a batch. An exception from the writer or from fill
// discards the batch and goes on to the caller.
template <class Fill>
void Store(const char16_t* listKey, Fill fill) {
  norrik::RegistryBatch batch;
  try {
    // The scope of the try block closes the writer's keys before the batch is committed or
    // discarded.
    Writer writer(listKey);
    fill(writer);
  } catch (...) {
    batch.Discard();
    throw;
  }
  const LSTATUS rc = batch.Commit();
  if (rc != ERROR_SUCCESS)
    RaiseError(HRESULT_FROM_WIN32(rc), u"The start-up applications could not be saved.");
}

}  // namespace

// The lists copy m_data, not the parameter, which has been moved from; this relies on m_data being
// declared before them. The names given here are the prefixes enter receives, as in
// "StartupOnlineApps.Add".
StartupLists::StartupLists(std::shared_ptr<StartupListsData> data, Enter enter)
    : m_data(std::move(data)),
      m_online(std::make_shared<OnlineList>(m_data, enter, "StartupOnlineApps")),
      m_offline(std::make_shared<OfflineList>(m_data, enter, "StartupOfflineApps")),
      m_integrated(std::make_shared<IntegratedList>(m_data, enter, "StartupIntegratedApps")) {}

StartupListsData ReadStoredStartupLists() {
  StartupListsData data;
  for (const std::u16string& key : EntryKeys(kStartupOnlineKey)) {
    // The values fill the struct by position, so their order has to follow its fields.
    StartupOnlineEntry e{Number(key, u"ModuleId"), Text(key, u"Location"),
                         Text(key, u"IdentityText"), Text(key, u"AppName"), Text(key, u"Parameters")};
    // Text gives an empty string for a missing value, so this also drops subkeys without an
    // AppName.
    if (!e.appName.empty()) data.online.push_back(std::move(e));
  }
  for (const std::u16string& key : EntryKeys(kStartupOfflineKey)) {
    StartupOfflineEntry e{Text(key, u"AppName"), Text(key, u"FamilyName"), Text(key, u"Parameters")};
    if (!e.appName.empty()) data.offline.push_back(std::move(e));
  }
  for (const std::u16string& key : EntryKeys(kStartupIntegratedKey)) {
    StartupIntegratedEntry e{Text(key, u"AppName"), Text(key, u"Parameters")};
    if (!e.appName.empty()) data.integrated.push_back(std::move(e));
  }
  return data;
}

// Replaces the online list's key alone; the entries become subkeys "1", "2" and so on in vector
// order, which is the order EntryKeys restores.
void StoreStartupOnlineApps(const StartupListsData& data) {
  Store(kStartupOnlineKey, [&](Writer& w) {
    for (const StartupOnlineEntry& e : data.online) {
      w.Next();
      w.Put(u"AppName", e.appName);
      w.Put(u"ModuleId", e.moduleId);
      w.Put(u"Location", e.location);
      w.Put(u"IdentityText", e.identity);
      w.Put(u"Parameters", e.parameters);
    }
  });
}

void StoreStartupOfflineApps(const StartupListsData& data) {
  Store(kStartupOfflineKey, [&](Writer& w) {
    for (const StartupOfflineEntry& e : data.offline) {
      w.Next();
      w.Put(u"AppName", e.appName);
      w.Put(u"FamilyName", e.familyName);
      w.Put(u"Parameters", e.parameters);
    }
  });
}

void StoreStartupIntegratedApps(const StartupListsData& data) {
  Store(kStartupIntegratedKey, [&](Writer& w) {
    for (const StartupIntegratedEntry& e : data.integrated) {
      w.Next();
      w.Put(u"AppName", e.appName);
      w.Put(u"Parameters", e.parameters);
    }
  });
}

}  // namespace Hullplan
