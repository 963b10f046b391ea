// The recording, injectable face of a platform module object, for tests: plain fields, a
// failure planned per member name ("State", "State2", "Name", ...) that every later call of that
// member throws (description "<member> failed", source "Hullplan"), and events raised on demand.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/hullplan/catalogue.h"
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

// A plugged module as the model hands it out: one object answers both the main window's view
// (IModuleEx) and the catalogue's (IModule), as the running model's modules do.
class FakeModuleObject : public IModule, public IModuleEx {
 public:
  FakeModuleObject() = default;
  // The module the catalogue entry describes, plugged where it says.
  explicit FakeModuleObject(const CatalogueModule& known)
      : name(known.name),
        moduleId(known.moduleId),
        unitNumber(known.unit),
        location(known.location),
        slot(known.slot),
        identity(known.identity),
        online(known.online),
        components(known.components) {}

  std::u16string name = u"Module";
  LONG moduleId = 0;
  LONG unitNumber = 1;
  std::u16string location;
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
  // What the catalogue knows of the module.
  std::u16string identity;
  std::vector<CatalogueApp> online;
  std::vector<std::u16string> components;
  std::map<std::string, HRESULT> failures;
  std::vector<IModuleEvents*> sinks;

  // ---- both ----
  std::u16string Name() override { return Enter("Name"), name; }
  LONG ModuleId() override { return Enter("ModuleId"), moduleId; }
  LONG UnitNumber() override { return Enter("UnitNumber"), unitNumber; }
  std::u16string Location() override { return Enter("Location"), location; }
  // ---- IModule ----
  LONG SlotNumber() override { return Enter("SlotNumber"), slot; }
  std::u16string IdentityText() override { return Enter("IdentityText"), identity; }
  // The applications as they are at the call: the collection keeps its own copy.
  std::shared_ptr<IApplicationCollection> OnlineApps() override {
    Enter("OnlineApps");
    auto copy = std::make_shared<Catalogue>();
    copy->modules.emplace_back().online = online;
    return AppCollectionOf(copy, &copy->modules[0].online);
  }
  std::vector<std::u16string> Components() override { return Enter("Components"), components; }
  // ---- IModuleEx ----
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

  // The same module plugged again: a new object with this one's description, without its
  // connections and planned failures.
  std::shared_ptr<FakeModuleObject> PluggedAgain() const {
    auto again = std::make_shared<FakeModuleObject>(*this);
    again->failures.clear();
    again->sinks.clear();
    return again;
  }

 private:
  void Enter(const std::string& member) {
    if (auto it = failures.find(member); it != failures.end())
      RaiseError(it->second, norrik::Utf8ToUtf16(member) + u" failed");
  }
};

class FakeModuleSpec : public IModuleSpec {
 public:
  std::u16string moduleType;
  LONG min = 1, max = 1;
  std::vector<std::shared_ptr<IModuleEx>> candidates;
  std::u16string ModuleType() override { return moduleType; }
  LONG Min() override { return min; }
  LONG Max() override { return max; }
  std::shared_ptr<IModuleExCollection> Modules() override { return NewModuleCollection(candidates); }
};

class FakeIntegratedApp : public IIntegratedAppEx {
 public:
  std::u16string name = u"Integrated";
  std::vector<std::shared_ptr<IModuleSpec>> specs;
  std::u16string Name() override { return name; }
  std::shared_ptr<IModuleSpecCollection> ModuleSpecs() override {
    struct Specs : IModuleSpecCollection {
      std::vector<std::shared_ptr<IModuleSpec>> items;
      LONG Count() override { return static_cast<LONG>(items.size()); }
      std::shared_ptr<IModuleSpec> Item(LONG i) override {
        if (i < 1 || i > Count()) RaiseError(DISP_E_BADINDEX, u"Invalid index.");
        return items[static_cast<std::size_t>(i - 1)];
      }
    };
    auto s = std::make_shared<Specs>();
    s->items = specs;
    return s;
  }
};

// Launch parameters' module list: keeps the order of addition.
class FakeModuleList : public IModuleList {
 public:
  std::vector<std::shared_ptr<IModuleEx>> modules;
  LONG Count() override { return static_cast<LONG>(modules.size()); }
  void Add(std::shared_ptr<IModuleEx> m) override { modules.push_back(std::move(m)); }
  std::shared_ptr<IModuleEx> Item(LONG i) override {
    if (i < 1 || i > Count()) RaiseError(DISP_E_BADINDEX, u"Invalid index.");
    return modules[static_cast<std::size_t>(i - 1)];
  }
};

}  // namespace Hullplan
