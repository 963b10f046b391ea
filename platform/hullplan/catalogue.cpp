/*
 * Reads the application catalogue from a late-bound COM model server and presents a finished
 * catalogue as read-only collection objects. ReadCadastreCatalogue drives the reading: it obtains
 * a root and a query object, and Call, Object, TextOf and NumberOf turn each server answer into
 * plain structures. The wrappers made by the three factory functions share ownership of the
 * catalogue and point into its vectors, so it must not change once wrapped. Pictures are not read
 * here; LoadCatalogueIcons fills them in, which has to happen before wrapping.
 */
#include "platform/hullplan/catalogue.h"

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/com/comdef.h"
#include "platform/com/oleauto.h"
#include "platform/hullplan/hullplan.h"
#include "platform/hullplan/launcher.h"
#include "platform/win32/paths.h"

namespace Hullplan {

namespace {

// ---- the collections ----

class App : public IApplication {
 public:
  App(std::shared_ptr<const Catalogue> owner, const CatalogueApp* app)
      : m_owner(std::move(owner)), m_app(app) {}
  std::u16string Name() override { return m_app->name; }
  std::u16string ExecutableFile() override { return m_app->executable; }
  std::u16string Parameters() override { return m_app->parameters; }
  bool IsAvailable() override { return m_app->available; }
  std::vector<ModuleSpecInfo> ModuleSpecs() override { return m_app->moduleSpecs; }
  std::shared_ptr<IImage> Icon() override { return std::make_shared<AppIcon>(m_app->picture); }

 private:
  // The picture read with the catalogue.
  class AppIcon : public IImage {
   public:
    explicit AppIcon(std::shared_ptr<const norrik::forms::Bitmap> picture) : m_picture(std::move(picture)) {}
    // An application without a picture gives an empty bitmap, so callers need no null check on the
    // result of Icon().
    norrik::forms::Bitmap Picture() override { return m_picture ? *m_picture : norrik::forms::Bitmap(); }

   private:
    // Shared separately from the catalogue, so an icon handed out stays usable after the App and
    // the catalogue are gone.
    std::shared_ptr<const norrik::forms::Bitmap> m_picture;
  };

  // Keeps the catalogue alive for as long as this wrapper exists; m_app is a bare pointer to an
  // element inside it and would dangle otherwise.
  std::shared_ptr<const Catalogue> m_owner;
  const CatalogueApp* m_app;
};

// Indexes are one-based as in COM collections: with three items 1 to 3 pass, while 0 and 4 raise
// DISP_E_BADINDEX. An empty collection refuses every index. Item relies on this check before it
// subtracts one.
void CheckIndex(LONG index, std::size_t count) {
  if (index < 1 || index > static_cast<LONG>(count)) RaiseError(DISP_E_BADINDEX, u"Invalid index.");
}

class Apps : public IApplicationCollection {
 public:
  Apps(std::shared_ptr<const Catalogue> owner, const std::vector<CatalogueApp>* apps)
      : m_owner(std::move(owner)), m_apps(apps) {}
  LONG Count() override { return static_cast<LONG>(m_apps->size()); }
  std::shared_ptr<IApplication> Item(LONG index) override {
    CheckIndex(index, m_apps->size());
    // Wrappers are made per call, so asking twice for one index gives two distinct objects over
    // the same catalogue entry.
    return std::make_shared<App>(m_owner, &(*m_apps)[static_cast<std::size_t>(index - 1)]);
  }

 private:
  std::shared_ptr<const Catalogue> m_owner;
  const std::vector<CatalogueApp>* m_apps;
};

class Modules : public IModuleCollection {
 public:
  explicit Modules(std::vector<std::shared_ptr<IModule>> modules) : m_modules(std::move(modules)) {}
  LONG Count() override { return static_cast<LONG>(m_modules.size()); }
  std::shared_ptr<IModule> Item(LONG index) override {
    CheckIndex(index, m_modules.size());
    return m_modules[static_cast<std::size_t>(index - 1)];
  }
  // Looks up by module id, not by position. An unknown id gives null where Item would raise an
  // error, and with duplicate ids the first in the list wins.
  std::shared_ptr<IModule> ItemById(LONG moduleId) override {
    for (const auto& m : m_modules)
      if (m->ModuleId() == moduleId) return m;
    return nullptr;
  }

 private:
  std::vector<std::shared_ptr<IModule>> m_modules;
};

class Family : public IOfflineAppFamily {
 public:
  Family(std::shared_ptr<const Catalogue> owner, const CatalogueFamily* f)
      : m_owner(std::move(owner)), m_family(f) {}
  std::u16string Name() override { return m_family->name; }
  // Inside this class the name Apps means this method, so the collection type has to be written as
  // "class Apps" in the body.
  std::shared_ptr<IApplicationCollection> Apps() override {
    return std::make_shared<class Apps>(m_owner, &m_family->apps);
  }

 private:
  std::shared_ptr<const Catalogue> m_owner;
  const CatalogueFamily* m_family;
};

class Families : public IOfflineAppFamilyCollection {
 public:
  explicit Families(std::shared_ptr<const Catalogue> owner) : m_owner(std::move(owner)) {}
  LONG Count() override { return static_cast<LONG>(m_owner->families.size()); }
  std::shared_ptr<IOfflineAppFamily> Item(LONG index) override {
    CheckIndex(index, m_owner->families.size());
    return std::make_shared<Family>(m_owner, &m_owner->families[static_cast<std::size_t>(index - 1)]);
  }

 private:
  std::shared_ptr<const Catalogue> m_owner;
};

// ---- the model server, late-bound ----

constexpr char16_t kRootProgId[] = u"Lumetra.Cadastre.InstalledProductCollection";
// The root's query interface, IERInstalledProductQuery3, as the server publishes it: it answers
// the names of its two ancestors too, and the per-module query by image.
constexpr IID kIidProductQuery3 = MakeGuid("{CE3B5110-776D-4D68-A5F9-909C7C755E96}");

// Never returns: RaiseError leaves by an exception, which the catch blocks for _com_error below
// turn into a skipped part or an error text. Code after a call to Fail may therefore rely on the
// checked condition.
[[noreturn]] void Fail(HRESULT hr, const std::u16string& what) {
  RaiseError(hr, u"The application catalogue could not be read (" + what + u").");
}

// Calls the member `name` with `args` (in call order) as a method or property get.
CComVariant Call(IDispatch* object, const char16_t* name, std::vector<VARIANT> args = {}) {
  if (!object) Fail(E_POINTER, name);
  // GetIDsOfNames takes non-const strings, hence the writable copy of the name.
  std::u16string n = name;
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) Fail(hr, name);
  // DISPPARAMS holds arguments last first. For a call with (id, image) the array is {image, id}.
  // The copies are shallow, so whatever the arguments point to must stay valid until Invoke
  // returns.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  CComVariant result;
  EXCEPINFO excep{};
  UINT argErr = 0;
  // Both flags are passed because the caller does not say whether the member is a method or a
  // property.
  hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result,
                      &excep, &argErr);
  std::u16string description;
  // The server raised its own error: its code replaces the generic one. The description is copied
  // out here because ClearExcepInfo below releases the string.
  if (hr == DISP_E_EXCEPTION) {
    hr = excep.scode;
    if (excep.bstrDescription) description = excep.bstrDescription;
  }
  norrik::ClearExcepInfo(excep);
  if (FAILED(hr)) Fail(hr, description.empty() ? std::u16string(name) : name + (u": " + description));
  return result;
}

// The returned pointer holds its own reference, so the object survives the temporary variant it
// came from. Anything but a non-null dispatch pointer is a failure, reported under `name`.
CComPtr<IDispatch> Object(const CComVariant& v, const char16_t* name) {
  if (v.vt != VT_DISPATCH || !v.pdispVal) Fail(E_POINTER, name);
  return CComPtr<IDispatch>(v.pdispVal);
}

// A value that is not a string counts as empty text rather than as an error.
std::u16string TextOf(const CComVariant& v) {
  return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : std::u16string();
}

// Converts whatever the server sent, so the text "12" gives 12. What cannot be converted gives 0,
// which makes a collection with an unreadable Count look empty.
LONG NumberOf(const CComVariant& v) {
  CComVariant n;
  return SUCCEEDED(VariantChangeType(&n, &v, 0, VT_I4)) ? n.lVal : 0;
}

// An integer variant owns no memory, so it can be copied into argument lists and dropped without
// VariantClear.
VARIANT I4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Every item of a one-based collection, through Count and Item.
template <class Each>
void ForEachItem(IDispatch* collection, const char16_t* what, Each each) {
  // Count is asked once, before the loop. An item that fails to arrive raises an error and ends
  // the whole walk.
  const LONG count = NumberOf(Call(collection, u"Count"));
  for (LONG i = 1; i <= count; ++i) each(Object(Call(collection, u"Item", {I4(i)}), what));
}

std::vector<std::u16string> ComponentNames(IDispatch* owner) {
  std::vector<std::u16string> names;
  ForEachItem(Object(Call(owner, u"ComponentCollection"), u"ComponentCollection"), u"Item",
              [&](IDispatch* c) { names.push_back(TextOf(Call(c, u"Name"))); });
  return names;
}

// Apart from the icon, a failing member call abandons the whole list; the caller decides whether
// that costs one module or the catalogue.
std::vector<CatalogueApp> ReadApps(IDispatch* collection, bool withSpecs) {
  std::vector<CatalogueApp> apps;
  ForEachItem(collection, u"Item", [&](IDispatch* a) {
    CatalogueApp app;
    app.name = TextOf(Call(a, u"Name"));
    app.executable = TextOf(Call(a, u"ExecutableFile"));
    app.parameters = TextOf(Call(a, u"Parameters"));
    // An icon the server cannot name leaves the application without one, not the catalogue.
    try {
      app.icon = TextOf(Call(a, u"Icon"));
    } catch (const _com_error&) {
      app.icon.clear();
    }
    // Available when its program could be started now: there, a regular file and executable.
    // The server lists every application whose file it finds; one that cannot run (a program
    // left behind without its installation) gets no button.
    std::u16string why;
    // Only the yes or no is kept; the reason in `why` is dropped. An application that cannot start
    // stays in the list, marked unavailable.
    app.available = ResolveProgram(app.executable, &why).has_value();
    if (withSpecs) {
      ForEachItem(Object(Call(a, u"ModuleSpecsCollection"), u"ModuleSpecsCollection"), u"Item",
                  [&](IDispatch* s) {
                    ModuleSpecInfo spec;
                    spec.name = TextOf(Call(s, u"Name"));
                    spec.numberMin = NumberOf(Call(s, u"NumberOfModuleMin"));
                    spec.numberMax = NumberOf(Call(s, u"NumberOfModuleMax"));
                    spec.numberStep = NumberOf(Call(s, u"NumberOfModuleStep"));
                    spec.components = ComponentNames(s);
                    app.moduleSpecs.push_back(std::move(spec));
                  });
    }
    apps.push_back(std::move(app));
  });
  return apps;
}

// A module with a stored image is looked up by id and image together, one without by id alone.
std::vector<CatalogueApp> OnlineAppsOf(IDispatch* query, const CatalogueModule& m) {
  if (m.image.empty())
    return ReadApps(Object(Call(query, u"OnlineAppCollectionFromModuleID", {I4(m.moduleId)}),
                           u"OnlineAppCollectionFromModuleID"),
                    false);
  SAFEARRAY* image = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(m.image.size()));
  if (!image) Fail(E_OUTOFMEMORY, u"OnlineAppCollectionFromModuleID2");
  std::copy(m.image.begin(), m.image.end(), static_cast<BYTE*>(image->pvData));
  VARIANT byRef;
  VariantInit(&byRef);
  // The array is passed by reference, so the variant holds the address of the local `image`, which
  // must outlive the call.
  byRef.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  byRef.pparray = &image;
  try {
    CComVariant apps = Call(query, u"OnlineAppCollectionFromModuleID2", {I4(m.moduleId), byRef});
    SafeArrayDestroy(image);
    return ReadApps(Object(apps, u"OnlineAppCollectionFromModuleID2"), false);
  } catch (...) {
    SafeArrayDestroy(image);
    throw;
  }
}

}  // namespace

std::shared_ptr<IModuleCollection> ModuleCollectionOf(std::vector<std::shared_ptr<IModule>> modules) {
  return std::make_shared<Modules>(std::move(modules));
}

std::shared_ptr<IOfflineAppFamilyCollection> FamilyCollectionOf(std::shared_ptr<const Catalogue> c) {
  return std::make_shared<Families>(std::move(c));
}

// `apps` must be a vector inside `c`, because only `c` is kept alive by the collection.
std::shared_ptr<IApplicationCollection> AppCollectionOf(std::shared_ptr<const Catalogue> c,
                                                        const std::vector<CatalogueApp>* apps) {
  return std::make_shared<Apps>(std::move(c), apps);
}

// Takes the modules by value, fills them in and hands them back inside the catalogue, on success
// and on a COM failure alike.
CatalogueReading ReadCadastreCatalogue(std::vector<CatalogueModule> plugged) {
  CatalogueReading reading;
  try {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(kRootProgId, &clsid);
    if (FAILED(hr)) Fail(hr, u"the model server is not registered");
    CComPtr<IDispatch> root;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&root));
    if (FAILED(hr)) Fail(hr, u"the model server could not be reached");
    CComPtr<IDispatch> query;
    hr = root->QueryInterface(kIidProductQuery3, reinterpret_cast<void**>(&query));
    if (FAILED(hr)) Fail(hr, u"IERInstalledProductQuery3");

    Catalogue c;
    // The two queries fail independently: a module may keep its applications and lose its
    // component names, or the reverse. Neither failure stops the remaining modules.
    for (CatalogueModule& m : plugged) {
      // A module the model server does not know runs no application.
      try {
        m.online = OnlineAppsOf(query, m);
      } catch (const _com_error&) {
        m.online.clear();
      }
      try {
        VARIANT keep;
        VariantInit(&keep);
        keep.vt = VT_BOOL;
        keep.boolVal = VARIANT_FALSE;
        m.components = ComponentNames(
            Object(Call(query, u"InstalledModuleFromID", {I4(m.moduleId), keep}), u"InstalledModuleFromID"));
      } catch (const _com_error&) {
        m.components.clear();
      }
    }
    ForEachItem(root, u"Item", [&](IDispatch* product) {
      CatalogueFamily family;
      family.name = TextOf(Call(product, u"Name"));
      family.apps = ReadApps(Object(Call(product, u"OfflineAppCollection"), u"OfflineAppCollection"), false);
      // Products without offline applications give no family, so family indexes need not match the
      // server's product indexes.
      if (!family.apps.empty()) c.families.push_back(std::move(family));
    });
    // Only the integrated applications are read with their module specifications.
    c.integrated = ReadApps(Object(Call(query, u"IntegratedAppCollection"), u"IntegratedAppCollection"), true);
    c.utility = ReadApps(Object(Call(query, u"UtilityAppCollection"), u"UtilityAppCollection"), false);
    // Moved only after the last server call, so the catch block below still finds the modules in
    // `plugged` if any of those calls fails.
    c.modules = std::move(plugged);
    reading.catalogue = std::move(c);
  } catch (const _com_error& e) {
    reading.catalogue = Catalogue{};
    // Online applications read before the failure are dropped, so no partial set is shown. The
    // modules themselves remain, with any component names already read.
    for (CatalogueModule& m : plugged) m.online.clear();
    reading.catalogue.modules = std::move(plugged);
    reading.error = e.Description().empty() ? u"The application catalogue could not be read."
                                            : e.Description();
  }
  return reading;
}

}  // namespace Hullplan
