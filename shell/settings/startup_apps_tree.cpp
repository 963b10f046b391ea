/*
 * Fills a tree control with the applications that can be started with the shell, grouped under the
 * roots K0, K1 and K2, and writes the ticked ones back to the model's three startup lists. Build
 * gives each application node a key and records under that key a Target saying what the node
 * stands for; Save reads the checks from the control and finds the targets by key, so it depends
 * on the maps of the last Build. On the instrument, stored choices reach the control as one list
 * of keys and an error leaves Build; on a PC each node is ticked directly and errors are logged
 * zone by zone.
 */
#include "shell/settings/startup_apps_tree.h"

#include <algorithm>
#include <set>

#include "platform/com/comdef.h"
#include "platform/forms/untrapped_error.h"
#include "platform/win32/text.h"
#include "shell/startup/log_message.h"

namespace {

std::u16string Num(LONG value) { return norrik::Utf8ToUtf16(std::to_string(value)); }

// The caller owns the string and must clear the variant. An empty text still yields a non-null
// BSTR, so null here means the allocation failed; it throws because a null BSTR would otherwise
// pass for an empty string.
VARIANT Text(const std::u16string& s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (!v.bstrVal) norrik::ThrowComError(E_OUTOFMEMORY, GUID{}, u"Wrenchbay6", u"Out of memory");
  return v;
}

// DISP_E_PARAMNOTFOUND in a VT_ERROR variant is how COM marks an optional argument as left out; an
// empty variant would count as a value.
VARIANT None() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// Wraps any LONG as VT_I4, which needs no clearing; Save uses it for node positions as well.
VARIANT Relation(LONG relation) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = relation;
  return v;
}

// Copies by stored length and reads null as empty. It does not free the BSTR, which stays with its
// owner.
std::u16string TextOf(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

}  // namespace

// Turns a failed HRESULT into a _com_error, the type the handlers in BuildPC and Save catch.
// Success codes other than S_OK, such as S_FALSE, pass.
void CheckHr(HRESULT hr) {
  if (FAILED(hr)) _com_issue_errorex(hr, nullptr, IID_NULL);
}

// The translate function is kept and called again on every build, so whatever it captures must
// live as long as this object.
CStartupAppsTree::CStartupAppsTree(bool instrument,
                                   std::function<std::u16string(const std::u16string&)> translate,
                                   std::u16string formName)
    : m_instrument(instrument), m_translate(std::move(translate)), m_formName(std::move(formName)) {}

// Compares the first five characters, so OptionTrue, OptionFalse, CheckTrue and CheckFalse match
// while Theme1 and Node do not. A shorter or empty key is compared whole and fails.
bool CStartupAppsTree::IsChoiceImage(const std::u16string& imageKey) {
  const std::u16string head = imageKey.substr(0, 5);
  return head == u"Optio" || head == u"Check";
}

// Looks the Nodes property up by name through IDispatch, then asks the result for the typed
// interface. Throws when no control has been set, so callers never get a null collection.
CComPtr<Nodes> CStartupAppsTree::TreeNodes() {
  if (!m_control) norrik::ThrowComError(E_POINTER, GUID{}, m_formName, u"The tree control is missing.");
  std::u16string name = u"Nodes";
  LPOLESTR names[] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  CheckHr(m_control->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant result;
  EXCEPINFO excep{};
  HRESULT hr = m_control->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &excep, nullptr);
  // Freed before the result is checked, because CheckHr may throw and the strings in the exception
  // record would leak.
  norrik::ClearExcepInfo(excep);
  CheckHr(hr);
  if (result.vt != VT_DISPATCH || !result.pdispVal)
    norrik::ThrowComError(E_POINTER, GUID{}, m_formName, u"The tree has no nodes.");
  CComPtr<Nodes> nodes;
  CheckHr(result.pdispVal->QueryInterface(IID_Nodes, reinterpret_cast<void**>(&nodes)));
  return nodes;
}

// Expects m_control to be set: BuildInstrument has already gone through TreeNodes, which throws
// without one.
void CStartupAppsTree::PutSelectedList(const std::u16string& list) {
  std::u16string name = u"SelectedList";
  LPOLESTR names[] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  CheckHr(m_control->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
  VARIANT value = Text(list);
  // A property put must name its single argument DISPID_PROPERTYPUT; Invoke does not accept the
  // value as a plain positional one.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  EXCEPINFO excep{};
  HRESULT hr = m_control->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, &excep, nullptr);
  VariantClear(&value);
  // With DISP_E_EXCEPTION the real error is in the exception record, so its code and description
  // are passed on. The description is copied first because clearing the record frees it.
  if (hr == DISP_E_EXCEPTION) {
    const std::u16string description = TextOf(excep.bstrDescription);
    hr = excep.scode;
    norrik::ClearExcepInfo(excep);
    norrik::ThrowComError(hr, GUID{}, u"Branchpicker", description);
  }
  norrik::ClearExcepInfo(excep);
  CheckHr(hr);
}

// An empty parent makes a root node: relative and relation are then both left out. Otherwise the
// node becomes a child of the node with that key, which must already exist.
CComPtr<Node> CStartupAppsTree::Add(Nodes* nodes, const std::u16string& parent, const std::u16string& key,
                                    const std::u16string& text, const std::u16string& image) {
  VARIANT relative = parent.empty() ? None() : Text(parent);
  VARIANT relation = parent.empty() ? None() : Relation(tvwChild);
  VARIANT k = Text(key), t = Text(text), i = Text(image);
  CComPtr<Node> node;
  const HRESULT hr = nodes->Add(relative, relation, k, t, i, &node);
  // Cleared before the check so that a failed Add does not leak the strings.
  for (VARIANT* v : {&relative, &relation, &k, &t, &i}) VariantClear(v);
  CheckHr(hr);
  return node;
}

namespace {

CComPtr<Node> NodeByKey(Nodes* nodes, const std::u16string& key) {
  VARIANT k = Text(key);
  CComPtr<Node> node;
  const HRESULT hr = nodes->get_Item(k, &node);
  VariantClear(&k);
  CheckHr(hr);
  return node;
}

}  // namespace

void CStartupAppsTree::Expand(Nodes* nodes, const std::u16string& key) {
  CheckHr(NodeByKey(nodes, key)->put_Expanded(VARIANT_TRUE));
}

// Save reads only the check, while the image is what shows the choice, so the two must change
// together. `option` picks the image pair: true with ticked false gives OptionFalse, false with
// ticked true gives CheckTrue.
void CStartupAppsTree::Tick(Nodes* nodes, const std::u16string& key, bool option, bool ticked) {
  CComPtr<Node> node = NodeByKey(nodes, key);
  VARIANT image = Text(option ? (ticked ? u"OptionTrue" : u"OptionFalse")
                              : (ticked ? u"CheckTrue" : u"CheckFalse"));
  const HRESULT put = node->put_Image(image);
  VariantClear(&image);
  CheckHr(put);
  CheckHr(node->put_Checked(ticked ? VARIANT_TRUE : VARIANT_FALSE));
}

// Null `apps` counts as none. Keys are the parent's key plus the position from 1, so the second
// application under K0-7 is K0-7-2. `added` runs only after the node is in the tree, so a failed
// Add leaves no target behind.
void CStartupAppsTree::AddApps(Nodes* nodes, const std::u16string& parentKey,
                               Hullplan::IApplicationCollection* apps, const char16_t* image,
                               const std::function<void(const std::u16string&, const std::u16string&)>& added) {
  const LONG count = apps ? apps->Count() : 0;
  for (LONG j = 1; j <= count; ++j) {
    const std::u16string name = apps->Item(j)->Name();
    const std::u16string appKey = parentKey + u"-" + Num(j);
    Add(nodes, parentKey, appKey, name, image);
    added(appKey, name);
  }
}

void CStartupAppsTree::AddModules(Nodes* nodes, Hullplan::IModuleCollection& modules) {
  Add(nodes, u"", u"K0", m_translate(u"Modules"), u"Theme1");
  const LONG count = modules.Count();
  for (LONG m = 1; m <= count; ++m) {
    std::shared_ptr<Hullplan::IModule> module = modules.Item(m);
    // Built from the module's identifier, not its position, because stored entries are matched by
    // identifier.
    const std::u16string key = u"K0-" + Num(module->ModuleId());
    if (m_moduleApps.count(key)) {
      // A second module of one identifier (two modules of one type are a normal sight): the
      // stored entries name modules by identifier, so only the first can be chosen.
      if (!m_sharedIdTold || !*m_sharedIdTold)
        LogMessage(kLogInformation, 0, u"Module " + Num(module->ModuleId()) + u" is shown once in " + m_formName);
      // The flag lives outside this object's own value and is reached by pointer, so the notice is
      // not repeated while the flag stays set, even over later builds. With a null pointer every
      // repeated module is logged.
      if (m_sharedIdTold) *m_sharedIdTold = true;
      continue;
    }
    // On the instrument the unit and slot tell modules of one name apart: unit 1, slot 3 gives
    // "Name [1 - 3]".
    const std::u16string text =
        m_instrument ? module->Name() + u" [" + Num(module->UnitNumber()) + u" - " +
                           Num(module->SlotNumber()) + u"]"
                     : module->Name();
    Add(nodes, u"K0", key, text, u"Node");
    // Creates the entry even for a module without applications; the repeat test above relies on it
    // being there.
    std::vector<std::u16string>& appKeys = m_moduleApps[key];
    AddApps(nodes, key, module->OnlineApps().get(), u"OptionFalse",
            [&](const std::u16string& appKey, const std::u16string& name) {
              appKeys.push_back(appKey);
              // Holds all that Save puts on a module reference, so saving does not have to find
              // the module again.
              Target t;
              t.kind = Target::Online;
              t.moduleId = module->ModuleId();
              t.location = module->Location();
              t.identity = module->IdentityText();
              t.appName = name;
              m_targets[appKey] = std::move(t);
            });
  }
}

void CStartupAppsTree::AddFamilies(Nodes* nodes, Hullplan::IOfflineAppFamilyCollection& families) {
  Add(nodes, u"", u"K1", m_translate(u"Work on Results"), u"Theme1");
  const LONG count = families.Count();
  for (LONG i = 1; i <= count; ++i) {
    std::shared_ptr<Hullplan::IOfflineAppFamily> family = families.Item(i);
    const std::u16string key = u"K1-" + Num(i);
    const std::u16string familyName = family->Name();
    Add(nodes, u"K1", key, familyName, u"Node");
    AddApps(nodes, key, family->Apps().get(), u"CheckFalse",
            [&](const std::u16string& appKey, const std::u16string& name) {
              // One family may list a name twice, so the index keeps every key for a family and
              // name, and a stored entry ticks them all.
              m_offlineIndex[{familyName, name}].push_back(appKey);
              Target t;
              t.kind = Target::Offline;
              t.appName = name;
              t.familyName = familyName;
              m_targets[appKey] = std::move(t);
            });
  }
}

void CStartupAppsTree::AddIntegrated(Nodes* nodes, Hullplan::IIntegratedAppCollection& integrated) {
  Add(nodes, u"", u"K2", m_translate(u"Integrated Applications"), u"Theme1");
  const LONG count = integrated.Count();
  for (LONG i = 1; i <= count; ++i) {
    const std::u16string name = integrated.Item(i)->Name();
    const std::u16string key = u"K2-" + Num(i);
    Add(nodes, u"K2", key, name, u"CheckFalse");
    // emplace keeps the first key of a repeated name, so a stored entry ticks only that node.
    // Later ones still get a target and can be chosen by hand.
    m_integratedFirst.emplace(name, key);
    Target t;
    t.kind = Target::Integrated;
    t.appName = name;
    m_targets[key] = std::move(t);
  }
}

void CStartupAppsTree::Build(Hullplan::IModuleCollection* modules,
                             Hullplan::IOfflineAppFamilyCollection* families,
                             Hullplan::IIntegratedAppCollection* integrated, Hullplan::IModel& model) {
  if (m_instrument)
    BuildInstrument(modules, families, integrated, model);
  else
    BuildPC(modules, families, integrated, model);
}

void CStartupAppsTree::BuildInstrument(Hullplan::IModuleCollection* modules,
                                       Hullplan::IOfflineAppFamilyCollection* families,
                                       Hullplan::IIntegratedAppCollection* integrated,
                                       Hullplan::IModel& model) {
  // The maps are emptied together with the nodes, since keys are reused from build to build and an
  // old target could otherwise answer for a new node.
  CComPtr<Nodes> nodes = TreeNodes();
  CheckHr(nodes->Clear());
  m_targets.clear();
  m_moduleApps.clear();
  m_offlineIndex.clear();
  m_integratedFirst.clear();
  if (modules) {
    AddModules(nodes, *modules);
    Expand(nodes, u"K0");
  }
  if (families) {
    AddFamilies(nodes, *families);
    Expand(nodes, u"K1");
  }
  if (integrated) {
    AddIntegrated(nodes, *integrated);
    Expand(nodes, u"K2");
  }

  std::vector<std::u16string> keys;
  if (modules) {
    auto online = model.StartupOnlineApps();
    const LONG n = online->Count();
    for (LONG e = 1; e <= n; ++e) {
      auto entry = online->Item(e);
      std::shared_ptr<Hullplan::IModule> m = modules->ItemById(entry->ModuleRef()->ModuleId());
      // A stored entry whose module is not found gets no tick, and as Save rewrites the lists from
      // the ticks alone, the next Save drops it. The same goes for unmatched offline and
      // integrated entries.
      if (!m) continue;
      auto apps = m->OnlineApps();
      const LONG count = apps ? apps->Count() : 0;
      const std::u16string name = entry->AppName();
      // The key must be put together exactly as AddModules and AddApps do it, here from the
      // module's identifier and the application's position.
      for (LONG j = 1; j <= count; ++j)
        if (apps->Item(j)->Name() == name) keys.push_back(u"K0-" + Num(m->ModuleId()) + u"-" + Num(j));
    }
  }
  if (families) {
    auto offline = model.StartupOfflineApps();
    const LONG n = offline->Count();
    for (LONG e = 1; e <= n; ++e) {
      auto entry = offline->Item(e);
      auto found = m_offlineIndex.find({entry->FamilyName(), entry->AppName()});
      if (found != m_offlineIndex.end()) keys.insert(keys.end(), found->second.begin(), found->second.end());
    }
  }
  if (integrated) {
    auto stored = model.StartupIntegratedApps();
    const LONG n = stored->Count();
    for (LONG e = 1; e <= n; ++e) {
      auto found = m_integratedFirst.find(stored->Item(e)->AppName());
      if (found != m_integratedFirst.end()) keys.push_back(found->second);
    }
  }
  // A key listed twice would be clicked twice (a check node would end unticked): keep the
  // first of each.
  std::u16string selection;
  std::set<std::u16string> seen;
  for (const std::u16string& key : keys) {
    if (!seen.insert(key).second) continue;
    // K0-7-2, K1-1-3 and K0-7-2 again become "K0-7-2;K1-1-3".
    if (!selection.empty()) selection += u";";
    selection += key;
  }
  PutSelectedList(selection);
}

void CStartupAppsTree::BuildPC(Hullplan::IModuleCollection* modules,
                               Hullplan::IOfflineAppFamilyCollection* families,
                               Hullplan::IIntegratedAppCollection* integrated, Hullplan::IModel& model) {
  // Returns before anything is cleared, so without modules the tree and maps stay as they were.
  // Further down, missing families end the build too, and the integrated applications are then not
  // added even if given.
  if (!modules) return;
  CComPtr<Nodes> nodes;
  // Runs one part of the build and logs its failure under the zone's name, so later zones still
  // run on whatever nodes were made. Two handlers are needed because _com_error does not derive
  // from std::exception.
  auto zone = [&](const std::u16string& name, auto&& body) {
    try {
      body();
    } catch (const _com_error&) {
      const auto e = norrik::forms::DescribeCurrentException();
      LogMessage(kLogError, e.hr,
                 e.description + u" in " + name + u" of BuildStartupAppsList of " + m_formName);
    } catch (const std::exception&) {
      const auto e = norrik::forms::DescribeCurrentException();
      LogMessage(kLogError, e.hr,
                 e.description + u" in " + name + u" of BuildStartupAppsList of " + m_formName);
    }
  };
  zone(u"", [&] {
    nodes = TreeNodes();
    CheckHr(nodes->Clear());
    m_targets.clear();
    m_moduleApps.clear();
    m_offlineIndex.clear();
    m_integratedFirst.clear();
  });
  // Still null when the tree could not be reached; the remaining zones would have nothing to work
  // on.
  if (!nodes) return;
  zone(u"Zone 1", [&] { AddModules(nodes, *modules); });
  zone(u"Zone 2", [&] {
    auto online = model.StartupOnlineApps();
    const LONG n = online->Count();
    for (LONG e = 1; e <= n; ++e) {
      auto entry = online->Item(e);
      std::shared_ptr<Hullplan::IModule> m = modules->ItemById(entry->ModuleRef()->ModuleId());
      if (!m) continue;
      auto found = m_moduleApps.find(u"K0-" + Num(m->ModuleId()));
      // Happens when AddModules failed before it came to this module.
      if (found == m_moduleApps.end()) continue;
      const std::u16string name = entry->AppName();
      // Sets every application of the module, on for the stored name and off for the rest. With
      // entries A and then B for one module, B alone ends ticked, as suits option images.
      for (const std::u16string& key : found->second) Tick(nodes, key, true, m_targets[key].appName == name);
    }
    Expand(nodes, u"K0");
  });
  if (!families) return;
  zone(u"Zone 3", [&] { AddFamilies(nodes, *families); });
  zone(u"Zone 4", [&] {
    auto offline = model.StartupOfflineApps();
    const LONG n = offline->Count();
    for (LONG e = 1; e <= n; ++e) {
      auto entry = offline->Item(e);
      auto found = m_offlineIndex.find({entry->FamilyName(), entry->AppName()});
      if (found == m_offlineIndex.end()) continue;
      // Stored entries only switch check nodes on, so several in one family can be ticked
      // together.
      for (const std::u16string& key : found->second) Tick(nodes, key, false, true);
    }
    Expand(nodes, u"K1");
  });
  if (!integrated) return;
  zone(u"Zone 5", [&] { AddIntegrated(nodes, *integrated); });
  zone(u"Zone 6", [&] {
    auto stored = model.StartupIntegratedApps();
    const LONG n = stored->Count();
    for (LONG e = 1; e <= n; ++e) {
      auto found = m_integratedFirst.find(stored->Item(e)->AppName());
      if (found != m_integratedFirst.end()) Tick(nodes, found->second, false, true);
    }
    Expand(nodes, u"K2");
  });
}

// Progress notes are for the instrument's log only; errors are logged under both profiles.
void CStartupAppsTree::Info(const std::u16string& text) {
  if (m_instrument) LogMessage(kLogInformation, 0, text);
}

// Must be called from inside a catch block, since it describes the exception being handled.
void CStartupAppsTree::LogSaveFailure() {
  const auto e = norrik::forms::DescribeCurrentException();
  LogMessage(kLogError, e.hr, u"Error in SaveStartupAppsSettings");
  LogMessage(kLogError, e.hr, u"Desc.: " + e.description);
}

// Each step catches and logs its own failure and reports whether it succeeded, so Save does not
// pass COM or standard exceptions on to its caller.
void CStartupAppsTree::Save(Hullplan::IModel& model, Hullplan::IPlatformClasses& classes) {
  auto step = [this](auto&& body) {
    try {
      body();
      return true;
    } catch (const _com_error&) {
      LogSaveFailure();
    } catch (const std::exception&) {
      LogSaveFailure();
    }
    return false;
  };

  // Every entry first, from the ticked nodes in the order they were added.
  std::vector<const Target*> ticked;
  std::shared_ptr<Hullplan::IModuleRef> ref;
  // The only step whose failure ends Save. It comes before any list is cleared, so if the tree
  // cannot be read the stored choices remain untouched.
  if (!step([&] {
        ref = classes.NewModuleRef();
        CComPtr<Nodes> nodes = TreeNodes();
        LONG count = 0;
        CheckHr(nodes->get_Count(&count));
        for (LONG i = 1; i <= count; ++i) {
          VARIANT index = Relation(i);
          CComPtr<Node> node;
          CheckHr(nodes->get_Item(index, &node));
          VARIANT_BOOL checked = VARIANT_FALSE;
          CheckHr(node->get_Checked(&checked));
          if (!checked) continue;
          CComBSTR key;
          CheckHr(node->get_Key(&key));
          auto found = m_targets.find(TextOf(key));
          // Roots, modules and families have no target, so a check on one of them is ignored. The
          // pointers lead into m_targets, which must not be rebuilt until the entries have been
          // added.
          if (found != m_targets.end()) ticked.push_back(&found->second);
        }
      }))
    return;

  Info(u"About to clear all startup applications lists");
  std::shared_ptr<Hullplan::IStartupOnlineAppList> online;
  std::shared_ptr<Hullplan::IStartupOfflineAppList> offline;
  std::shared_ptr<Hullplan::IStartupIntegratedAppList> integrated;
  // If the list cannot be fetched the pointer stays null, and the loop below passes over entries
  // of that kind.
  step([&] {
    online = model.StartupOnlineApps();
    online->Clear();
  });
  step([&] {
    offline = model.StartupOfflineApps();
    offline->Clear();
  });
  step([&] {
    integrated = model.StartupIntegratedApps();
    integrated->Clear();
  });
  Info(u"Startup applications lists cleared!");
  for (const Target* t : ticked) {
    // A step for each entry, so one that fails does not keep the others from being added.
    step([&] {
      switch (t->kind) {
        case Target::Online:
          if (!online) return;
          // One reference serves all online entries, so all three fields are set before each Add;
          // a field left out would carry over from the previous module.
          ref->put_ModuleId(t->moduleId);
          ref->SetLocation(t->location);
          ref->SetIdentityText(t->identity);
          online->Add(*ref, t->appName, u"");
          break;
        case Target::Offline:
          // Application first, then family, the reverse of the m_offlineIndex key. Both are
          // strings, so a swap would compile.
          if (offline) offline->Add(t->appName, t->familyName, u"");
          break;
        case Target::Integrated:
          if (integrated) integrated->Add(t->appName, u"");
          break;
      }
    });
  }
  Info(u"About to Save Startup Integrated Applications");
  // The three lists are saved in separate steps, so a failure in one still lets the others be
  // written.
  step([&] { model.SaveStartupIntegratedApps(); });
  Info(u"Startup Integrated Applications saved!");
  Info(u"About to Save Startup Offline Applications");
  step([&] { model.SaveStartupOfflineApps(); });
  Info(u"Startup Offline Applications saved!");
  Info(u"About to Save Startup Online Applications");
  step([&] { model.SaveStartupOnlineApps(); });
  Info(u"Startup Online Applications saved!");
}
