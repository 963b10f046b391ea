// What the shell's settings dialogs take from the shell model besides its settings: the display
// and monitor, the audio volume, the on-screen keyboard's layouts, module references, the
// catalogue of applications the start-up tree shows, the three stored start-up lists and the
// unit's clock.
//
// Plain C++ interfaces held by std::shared_ptr, like the rest of Hullplan; every member reports a
// failure by throwing `_com_error` (source "Hullplan").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/comdef.h"
#include "platform/hullplan/module_objects.h"

namespace Hullplan {

class IDisplay {
 public:
  virtual ~IDisplay() = default;
  // 0 to 100.
  virtual LONG Brightness() = 0;
  virtual void put_Brightness(SHORT value) = 0;
  virtual LONG Contrast() = 0;
  virtual void put_Contrast(SHORT value) = 0;
};

class IMonitor {
 public:
  virtual ~IMonitor() = default;
  virtual bool Adjustable() = 0;
  // -1 neither brightness nor contrast, 0 both, 1 brightness alone.
  virtual LONG AdjustableControls() = 0;
};

// The platform's audio-volume class.
class IAudioVolume {
 public:
  virtual ~IAudioVolume() = default;
  virtual bool IsAvailable() = 0;
  // 0 to 100.
  virtual LONG Volume() = 0;
  virtual void SetVolume(LONG volume, LONG balance) = 0;
};

// The platform's on-screen keyboard class, as far as the settings use it.
class IOnScreenKeyboard {
 public:
  virtual ~IOnScreenKeyboard() = default;
  // The layouts' names; the last element is a closing entry, not a layout.
  virtual std::vector<std::u16string> KeyboardLayouts() = 0;
};

// The platform's module-reference class: which module an online start-up entry names.
class IModuleRef {
 public:
  virtual ~IModuleRef() = default;
  virtual LONG ModuleId() = 0;
  virtual void put_ModuleId(LONG value) = 0;
  virtual std::u16string Location() = 0;
  virtual void SetLocation(const std::u16string& value) = 0;
  virtual std::u16string IdentityText() = 0;
  virtual void SetIdentityText(const std::u16string& value) = 0;
};

// A module requirement of an integrated application: how many modules with which components.
struct ModuleSpecInfo {
  std::u16string name;
  LONG numberMin = 0;
  LONG numberMax = 0;
  LONG numberStep = 0;
  std::vector<std::u16string> components;
};

// One application of the catalogue.
class IApplication {
 public:
  virtual ~IApplication() = default;
  virtual std::u16string Name() = 0;
  virtual std::u16string ExecutableFile() = 0;
  virtual std::u16string Parameters() = 0;
  // Whether its program could be started: there, a regular file and executable.
  virtual bool IsAvailable() = 0;
  // Empty except for integrated applications.
  virtual std::vector<ModuleSpecInfo> ModuleSpecs() = 0;
  // The application's icon as its product names it. Null, or an empty picture, when there is none
  // (the product names none, or the model could not read the file and logged why): viewers then
  // draw their own.
  virtual std::shared_ptr<IImage> Icon() { return nullptr; }
};

// Applications, counted and one-based (DISP_E_BADINDEX outside).
class IApplicationCollection {
 public:
  virtual ~IApplicationCollection() = default;
  virtual LONG Count() = 0;
  virtual std::shared_ptr<IApplication> Item(LONG index) = 0;
};
using IIntegratedAppCollection = IApplicationCollection;

// A plugged module.
class IModule {
 public:
  virtual ~IModule() = default;
  virtual LONG ModuleId() = 0;
  virtual std::u16string Name() = 0;
  virtual LONG UnitNumber() = 0;
  virtual LONG SlotNumber() = 0;
  virtual std::u16string Location() = 0;
  virtual std::u16string IdentityText() = 0;
  // The online applications this module can run.
  virtual std::shared_ptr<IApplicationCollection> OnlineApps() = 0;
  // What the module is made of, as the catalogue describes its type.
  virtual std::vector<std::u16string> Components() = 0;
};

class IModuleCollection {
 public:
  virtual ~IModuleCollection() = default;
  virtual LONG Count() = 0;
  virtual std::shared_ptr<IModule> Item(LONG index) = 0;
  // The first module with this identifier; null when there is none.
  virtual std::shared_ptr<IModule> ItemById(LONG moduleId) = 0;
};

// The offline applications of one product.
class IOfflineAppFamily {
 public:
  virtual ~IOfflineAppFamily() = default;
  virtual std::u16string Name() = 0;
  virtual std::shared_ptr<IApplicationCollection> Apps() = 0;
};

class IOfflineAppFamilyCollection {
 public:
  virtual ~IOfflineAppFamilyCollection() = default;
  virtual LONG Count() = 0;
  virtual std::shared_ptr<IOfflineAppFamily> Item(LONG index) = 0;
};

// ---- the stored start-up lists ----

class IStartupOnlineApp {
 public:
  virtual ~IStartupOnlineApp() = default;
  virtual std::u16string AppName() = 0;
  virtual std::shared_ptr<IModuleRef> ModuleRef() = 0;
};

class IStartupOfflineApp {
 public:
  virtual ~IStartupOfflineApp() = default;
  virtual std::u16string AppName() = 0;
  virtual std::u16string FamilyName() = 0;
};

class IStartupIntegratedApp {
 public:
  virtual ~IStartupIntegratedApp() = default;
  virtual std::u16string AppName() = 0;
};

template <class Entry>
class IStartupList {
 public:
  virtual ~IStartupList() = default;
  virtual LONG Count() = 0;
  virtual std::shared_ptr<Entry> Item(LONG index) = 0;
  virtual void Clear() = 0;
};

class IStartupOnlineAppList : public IStartupList<IStartupOnlineApp> {
 public:
  // Copies the reference's values: the caller may refill it for the next entry.
  virtual void Add(IModuleRef& moduleRef, const std::u16string& appName,
                   const std::u16string& parameters) = 0;
};

class IStartupOfflineAppList : public IStartupList<IStartupOfflineApp> {
 public:
  virtual void Add(const std::u16string& appName, const std::u16string& familyName,
                   const std::u16string& parameters) = 0;
};

class IStartupIntegratedAppList : public IStartupList<IStartupIntegratedApp> {
 public:
  virtual void Add(const std::u16string& appName, const std::u16string& parameters) = 0;
};

// ---- the unit's clock ----

struct LocalTime {
  LONG year = 0;
  LONG month = 0;  // 1 to 12
  LONG day = 0;
  LONG hour = 0;
  LONG minute = 0;
  LONG second = 0;
};

// The unit's local date and time. Setting it changes the unit's time only.
class IUnitClock {
 public:
  virtual ~IUnitClock() = default;
  virtual LocalTime Now() = 0;
  // E_INVALIDARG (thrown) for a date or time that does not exist or a year outside 1601 to
  // 30827, as the system refuses them.
  virtual void SetLocalTime(const LocalTime& time) = 0;
};

// The classes the shell creates from the platform's libraries.
class IPlatformClasses {
 public:
  virtual ~IPlatformClasses() = default;
  virtual std::shared_ptr<IAudioVolume> NewAudioVolume() = 0;
  virtual std::shared_ptr<IModuleRef> NewModuleRef() = 0;
  virtual std::shared_ptr<IOnScreenKeyboard> NewOnScreenKeyboard() = 0;
  virtual std::shared_ptr<IUnitClock> Clock() = 0;
};

// The module reference both faces create: plain values.
class CModuleRef : public IModuleRef {
 public:
  LONG ModuleId() override { return m_id; }
  void put_ModuleId(LONG value) override { m_id = value; }
  std::u16string Location() override { return m_location; }
  void SetLocation(const std::u16string& value) override { m_location = value; }
  std::u16string IdentityText() override { return m_identity; }
  void SetIdentityText(const std::u16string& value) override { m_identity = value; }

 private:
  LONG m_id = 0;
  std::u16string m_location;
  std::u16string m_identity;
};

// The years a clock's date may have.
inline constexpr LONG kFirstClockYear = 1601;
inline constexpr LONG kLastClockYear = 30827;

// Checks a date and time as the system would set it: E_INVALIDARG (thrown) when it does not
// exist or its year lies outside kFirstClockYear to kLastClockYear.
NORRIK_API void CheckLocalTime(const LocalTime& time);
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
NORRIK_API long long DaysFromCivil(LONG year, LONG month, LONG day);

}  // namespace Hullplan
