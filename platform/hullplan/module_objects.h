// The platform's module objects as the shell's main window reads them: a module's place in its
// unit, its pictures, its state and its application's message, with the module's own events.
//
// Plain C++ interfaces held by std::shared_ptr, like the rest of Hullplan; every member reports a
// failure by throwing `_com_error` (source "Hullplan"). Events run on the thread that owns the
// model, from the model's DispatchEvents or from the call that raised them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/comdef.h"
#include "platform/forms/bitmap.h"

namespace Hullplan {

// A picture of the platform, with its size in pixels (the bitmap's).
class IImage {
 public:
  virtual ~IImage() = default;
  virtual norrik::forms::Bitmap Picture() = 0;
};

// Where a module sits: its slot (0 is the lowest) and the unit's label.
class ISlotPosition {
 public:
  virtual ~ISlotPosition() = default;
  virtual LONG SlotIndex() = 0;
  virtual LONG UnitLabel() = 0;
};

class IModuleEx;

// A module's events; each passes the sending module.
class IModuleEvents {
 public:
  virtual ~IModuleEvents() = default;
  virtual void StateChanged(IModuleEx& sender) { (void)sender; }
  virtual void AppTextMessageChanged(IModuleEx& sender) { (void)sender; }
};

// Module states (IModuleEx::State).
enum ModuleState : LONG {
  kModuleReady = 0,
  kModuleNotWorking = 1,
  kModuleUnknown = 2,
  kModuleRunning = 3,
  kModuleLocked = 4,
  kModuleEmpty = 5,
  kModuleUndefined = 6,
};

// A plugged module as the main window reads it.
class IModuleEx {
 public:
  virtual ~IModuleEx() = default;
  virtual std::u16string Name() = 0;
  virtual LONG ModuleId() = 0;
  // The number of the module's unit (from 1).
  virtual LONG UnitNumber() = 0;
  // An opaque text the platform finds the module again by.
  virtual std::u16string Location() = 0;
  // 0 to 6 (ModuleState) as the hardware reports it; readers must not trust the range.
  virtual LONG State() = 0;
  // 0: free for a new application; anything else: in use. May fail on its own.
  virtual LONG State2() = 0;
  // The message of the application running on the module.
  virtual std::u16string AppTextMessage() = 0;
  // The module information file (a platform path), empty when it has none.
  virtual std::u16string InfoFile() = 0;
  // Slots the module covers, and which of them (1-based from the lowest) is its own.
  virtual LONG WidthInSlots() = 0;
  virtual LONG AnchorOffset() = 0;
  virtual std::shared_ptr<ISlotPosition> Position() = 0;
  virtual std::shared_ptr<IImage> SmallImage() = 0;
  virtual std::shared_ptr<IImage> LargeImage() = 0;
  // Connects `sink` until Unadvise; the caller keeps it alive meanwhile.
  virtual void Advise(IModuleEvents* sink) = 0;
  virtual void Unadvise(IModuleEvents* sink) = 0;
};

// Modules, counted and one-based (DISP_E_BADINDEX outside).
class IModuleExCollection {
 public:
  virtual ~IModuleExCollection() = default;
  virtual LONG Count() = 0;
  virtual std::shared_ptr<IModuleEx> Item(LONG index) = 0;
};

// What a plain module object answers.
struct ModuleData {
  std::u16string name{};
  LONG moduleId = 0;
  LONG unitNumber = 0;
  LONG slot = 0;
  LONG state = kModuleReady;
  LONG state2 = 0;
  LONG widthInSlots = 1;
  LONG anchorOffset = 1;
  std::u16string location{};
  std::u16string infoFile{};
  std::u16string appTextMessage{};
  // The pictures; an empty one is drawn (ModulePicture) only when the module object is asked
  // for it, so that what is read of units never shown costs no pixels.
  norrik::forms::Bitmap smallImage{};
  norrik::forms::Bitmap largeImage{};
};

// A module object over fixed values (it raises no events), and a collection over modules.
NORRIK_API std::shared_ptr<IModuleEx> NewModuleObject(ModuleData data);
NORRIK_API std::shared_ptr<IModuleExCollection> NewModuleCollection(std::vector<std::shared_ptr<IModuleEx>> modules);

// The platform's picture of a module `widthInSlots` slots wide: the small one lies across a
// slot band of 200 x 50 pixels a slot, the large one stands 50 x 200 pixels a slot.
NORRIK_API norrik::forms::Bitmap ModulePicture(LONG moduleId, LONG widthInSlots, bool small);

// A module requirement of an integrated application: a module type, how many modules it
// needs and the platform's modules that qualify.
class IModuleSpec {
 public:
  virtual ~IModuleSpec() = default;
  virtual std::u16string ModuleType() = 0;
  virtual LONG Min() = 0;
  // Below 1: no limit.
  virtual LONG Max() = 0;
  virtual std::shared_ptr<IModuleExCollection> Modules() = 0;
};

class IModuleSpecCollection {
 public:
  virtual ~IModuleSpecCollection() = default;
  virtual LONG Count() = 0;
  virtual std::shared_ptr<IModuleSpec> Item(LONG index) = 0;
};

// The modules an integrated application is launched on, in the order they were added.
class IModuleList {
 public:
  virtual ~IModuleList() = default;
  virtual LONG Count() = 0;
  virtual void Add(std::shared_ptr<IModuleEx> module) = 0;
  virtual std::shared_ptr<IModuleEx> Item(LONG index) = 0;
};

// An integrated application as its launch with module selection reads it.
class IIntegratedAppEx {
 public:
  virtual ~IIntegratedAppEx() = default;
  virtual std::u16string Name() = 0;
  virtual std::shared_ptr<IModuleSpecCollection> ModuleSpecs() = 0;
};

// One module of a stored selection.
struct ModuleRefData {
  std::u16string name;
  std::u16string location;
  LONG moduleId = 0;
  std::u16string identity;
};

// The modules chosen for an application; keyed by the module id as decimal text.
class IModuleSelection {
 public:
  virtual ~IModuleSelection() = default;
  virtual LONG Count() = 0;
  virtual void Add(const std::u16string& name, const std::u16string& location, LONG moduleId,
                   const std::u16string& identity) = 0;
  virtual void Clear() = 0;
  // The module whose id is `key`; nullopt when the selection has none.
  virtual std::optional<ModuleRefData> Item(const std::u16string& key) = 0;
  // Every module, in the order added.
  virtual std::vector<ModuleRefData> Modules() = 0;
};

class IStoredModuleSelection {
 public:
  virtual ~IStoredModuleSelection() = default;
  virtual std::shared_ptr<IModuleSelection> Selection() = 0;
  virtual void SetSelection(std::shared_ptr<IModuleSelection> selection) = 0;
};

// The selections kept per application name (exact).
class IModuleSelectionStore {
 public:
  virtual ~IModuleSelectionStore() = default;
  virtual LONG Count() = 0;
  // Null when the application has no stored selection.
  virtual std::shared_ptr<IStoredModuleSelection> Item(const std::u16string& appName) = 0;
  virtual void Add(const std::u16string& appName, std::shared_ptr<IModuleSelection> selection,
                   const std::u16string& text) = 0;
  // The applications with a stored selection, in the order added.
  virtual std::vector<std::u16string> AppNames() = 0;
};

// The plain selection and store both faces use. The store's text form is one line per
// application, "name\tid,location,name;..." with tabs, commas, semicolons, backslashes and line
// breaks escaped, so any name and location survive it.
NORRIK_API std::shared_ptr<IModuleSelection> NewModuleSelection();
NORRIK_API std::shared_ptr<IModuleSelectionStore> NewModuleSelectionStore();
NORRIK_API std::u16string ModuleSelectionsToText(IModuleSelectionStore& store);
// Replaces what `store` holds by the text's selections; malformed lines are skipped.
NORRIK_API void ModuleSelectionsFromText(IModuleSelectionStore& store, const std::u16string& text);

}  // namespace Hullplan
