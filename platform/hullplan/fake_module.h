// The recording, injectable face of a platform module object, for tests: plain fields, a
// failure planned per member name ("State", "State2", "Name", ...) that every later call of that
// member throws (description "<member> failed", source "Hullplan"), and events raised on demand.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/hullplan/hullplan.h"
#include "platform/hullplan/module_objects.h"
#include "platform/win32/text.h"

namespace Hullplan {

class FakeImage : public IImage {
 public:
  explicit FakeImage(norrik::forms::Bitmap b) : bitmap(std::move(b)) {}
  norrik::forms::Bitmap Picture() override { return bitmap; }
  norrik::forms::Bitmap bitmap;
};

class FakeSlotPosition : public ISlotPosition {
 public:
  FakeSlotPosition(LONG slot, LONG label) : slot(slot), label(label) {}
  LONG SlotIndex() override { return slot; }
  LONG UnitLabel() override { return label; }
  LONG slot, label;
};

class FakeModuleObject : public IModuleEx {
 public:
  std::u16string name = u"Module";
  LONG state = kModuleReady;
  LONG state2 = 0;
  std::u16string appTextMessage;
  std::u16string infoFile;
  LONG widthInSlots = 1;
  LONG anchorOffset = 1;
  LONG slot = 0;
  LONG unitLabel = 1;
  norrik::forms::Bitmap smallImage;
  norrik::forms::Bitmap largeImage;
  std::map<std::string, HRESULT> failures;
  std::vector<IModuleEvents*> sinks;

  std::u16string Name() override { return Enter("Name"), name; }
  LONG State() override { return Enter("State"), state; }
  LONG State2() override { return Enter("State2"), state2; }
  std::u16string AppTextMessage() override { return Enter("AppTextMessage"), appTextMessage; }
  std::u16string InfoFile() override { return Enter("InfoFile"), infoFile; }
  LONG WidthInSlots() override { return Enter("WidthInSlots"), widthInSlots; }
  LONG AnchorOffset() override { return Enter("AnchorOffset"), anchorOffset; }
  std::shared_ptr<ISlotPosition> Position() override {
    Enter("Position");
    return std::make_shared<FakeSlotPosition>(slot, unitLabel);
  }
  std::shared_ptr<IImage> SmallImage() override { return Enter("SmallImage"), std::make_shared<FakeImage>(smallImage); }
  std::shared_ptr<IImage> LargeImage() override { return Enter("LargeImage"), std::make_shared<FakeImage>(largeImage); }
  void Advise(IModuleEvents* sink) override {
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
  }
  void Unadvise(IModuleEvents* sink) override { std::erase(sinks, sink); }

  // Changes the state and raises StateChanged.
  void RaiseState(LONG value) {
    state = value;
    for (auto* sink : std::vector<IModuleEvents*>(sinks)) sink->StateChanged(*this);
  }
  void RaiseAppTextMessage(const std::u16string& value) {
    appTextMessage = value;
    for (auto* sink : std::vector<IModuleEvents*>(sinks)) sink->AppTextMessageChanged(*this);
  }

 private:
  void Enter(const std::string& member) {
    if (auto it = failures.find(member); it != failures.end())
      RaiseError(it->second, norrik::Utf8ToUtf16(member) + u" failed");
  }
};

}  // namespace Hullplan
