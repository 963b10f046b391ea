// The platform's module objects as the shell's main window reads them: a module's place in its
// unit, its pictures, its state and its application's message, with the module's own events.
//
// Plain C++ interfaces held by std::shared_ptr, like the rest of Hullplan; every member reports a
// failure by throwing `_com_error` (source "Hullplan"). Events run on the thread that owns the
// model, from the model's DispatchEvents or from the call that raised them.
#pragma once

#include <memory>
#include <string>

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

}  // namespace Hullplan
