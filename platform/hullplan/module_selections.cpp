/*
 * Keeps a list of modules for each application name, and turns that store into one settings text
 * and back. Writing escapes names and locations so that they cannot be mistaken for separators;
 * reading splits at line breaks, tabs, semicolons and commas in that order, and unescapes only at
 * the innermost step. The second half wraps module data, positions and pictures in interface
 * objects, and draws a picture for a module that brings none. LoadModuleSelections and
 * SaveModuleSelections tie the text to the configuration.
 */
#include <algorithm>

#include "platform/hullplan/hullplan.h"
#include "platform/hullplan/module_objects.h"
#include "platform/hullplan/shell_config.h"
#include "platform/win32/text.h"

namespace Hullplan {

namespace {

class CModuleSelection : public IModuleSelection {
 public:
  LONG Count() override { return static_cast<LONG>(m_modules.size()); }
  void Add(const std::u16string& name, const std::u16string& location, LONG moduleId,
           const std::u16string& identity) override {
    m_modules.push_back({name, location, moduleId, identity});
  }
  void Clear() override { m_modules.clear(); }
  // The key is the module identifier in plain decimal, so "12" finds module 12 while "012" finds
  // nothing. Of several modules with one identifier, the first added is returned.
  std::optional<ModuleRefData> Item(const std::u16string& key) override {
    for (const auto& m : m_modules)
      if (norrik::Utf8ToUtf16(std::to_string(m.moduleId)) == key) return m;
    return std::nullopt;
  }
  std::vector<ModuleRefData> Modules() override { return m_modules; }

 private:
  std::vector<ModuleRefData> m_modules;
};

class CStoredModuleSelection : public IStoredModuleSelection {
 public:
  explicit CStoredModuleSelection(std::shared_ptr<IModuleSelection> s) : m_selection(std::move(s)) {}
  std::shared_ptr<IModuleSelection> Selection() override { return m_selection; }
  // Null is refused here, and the store refuses it before it constructs an entry.
  // ModuleSelectionsToText relies on this when it uses the selection without a test.
  void SetSelection(std::shared_ptr<IModuleSelection> selection) override {
    if (!selection) RaiseError(E_POINTER, u"No selection was given.");
    m_selection = std::move(selection);
  }

 private:
  std::shared_ptr<IModuleSelection> m_selection;
};

class CModuleSelectionStore : public IModuleSelectionStore {
 public:
  LONG Count() override { return static_cast<LONG>(m_entries.size()); }
  std::shared_ptr<IStoredModuleSelection> Item(const std::u16string& appName) override {
    for (const auto& [name, entry] : m_entries)
      if (name == appName) return entry;
    return nullptr;
  }
  void Add(const std::u16string& appName, std::shared_ptr<IModuleSelection> selection,
           const std::u16string&) override {
    if (!selection) RaiseError(E_POINTER, u"No selection was given.");
    // A known name keeps its entry object and has only the selection replaced, so names stay
    // unique and a holder of the entry sees the new selection.
    if (auto entry = Item(appName)) return entry->SetSelection(std::move(selection));
    m_entries.emplace_back(appName, std::make_shared<CStoredModuleSelection>(std::move(selection)));
  }
  std::vector<std::u16string> AppNames() override {
    std::vector<std::u16string> names;
    for (const auto& entry : m_entries) names.push_back(entry.first);
    return names;
  }

 private:
  std::vector<std::pair<std::u16string, std::shared_ptr<CStoredModuleSelection>>> m_entries;
};

// Separators become a backslash and a letter, so escaped text holds no raw tab, line break, comma
// or semicolon. The backslash is doubled, or a name that really contains "\c" would read back with
// a comma.
std::u16string Escape(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'\t': out += u"\\t"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u',': out += u"\\c"; break;
      case u';': out += u"\\s"; break;
      default: out += c;
    }
  }
  return out;
}

// Splits at unescaped `sep` and unescapes each part.
std::vector<std::u16string> Split(const std::u16string& text, char16_t sep) {
  std::vector<std::u16string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == sep) {
      parts.emplace_back();
    } else if (c == u'\\' && i + 1 < text.size()) {
      const char16_t e = text[++i];
      // An unknown escape yields its second character, which is also how a doubled backslash
      // becomes one. A lone backslash at the very end fails the length test above and is kept as
      // it is.
      parts.back() += e == u't' ? u'\t' : e == u'n' ? u'\n' : e == u'r' ? u'\r' : e == u'c' ? u',' : e == u's' ? u';' : e;
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Splits at unescaped `sep`, keeping the escapes for the next level.
std::vector<std::u16string> SplitRaw(const std::u16string& text, char16_t sep) {
  std::vector<std::u16string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == sep) {
      parts.emplace_back();
      continue;
    }
    parts.back() += text[i];
    // Takes the escaped character along with its backslash, so that it is not tested as a
    // separator and the pair reaches Split intact.
    if (text[i] == u'\\' && i + 1 < text.size()) parts.back() += text[++i];
  }
  return parts;
}

// Strict decimal: an optional minus and then digits, with no plus sign or blanks. Eleven
// characters is the length of "-2147483648", and that cap keeps the sum well inside long long, so
// the range test at the end can be relied on: "2147483648" passes the loop and is refused there.
std::optional<LONG> Number(const std::u16string& text) {
  if (text.empty() || text.size() > 11) return std::nullopt;
  long long n = 0;
  std::size_t i = text[0] == u'-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    n = n * 10 + (text[i] - u'0');
  }
  if (text[0] == u'-') n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<LONG>(n);
}

}  // namespace

std::shared_ptr<IModuleSelection> NewModuleSelection() { return std::make_shared<CModuleSelection>(); }
std::shared_ptr<IModuleSelectionStore> NewModuleSelectionStore() {
  return std::make_shared<CModuleSelectionStore>();
}

// One line per application: name, tab, then modules joined by semicolons, each as identifier,
// location and name. Module 12 called "Meter" at "A,B" becomes "12,A\cB,Meter". The identity is
// not written, so a module read back has an empty one.
std::u16string ModuleSelectionsToText(IModuleSelectionStore& store) {
  std::u16string text;
  for (const auto& name : store.AppNames()) {
    auto entry = store.Item(name);
    if (!entry) continue;
    std::u16string modules;
    for (const auto& m : entry->Selection()->Modules()) {
      if (!modules.empty()) modules += u';';
      modules += norrik::Utf8ToUtf16(std::to_string(m.moduleId)) + u"," + Escape(m.location) + u"," + Escape(m.name);
    }
    text += Escape(name) + u"\t" + modules + u"\n";
  }
  return text;
}

// Selections already in the store are emptied in place first, so an application that the text does
// not name remains with an empty selection. A line counts whole or not at all: one malformed
// module discards it. If two good lines name the same application, the later one wins.
void ModuleSelectionsFromText(IModuleSelectionStore& store, const std::u16string& text) {
  for (const auto& name : store.AppNames())
    if (auto entry = store.Item(name)) entry->Selection()->Clear();
  for (const auto& line : SplitRaw(text, u'\n')) {
    const auto fields = SplitRaw(line, u'\t');
    // The written text ends in a line break, so its last piece is an empty line with a single
    // field, which is dropped here.
    if (fields.size() != 2) continue;
    // Split serves only to unescape here; with NUL as the separator, an ordinary name stays in one
    // part.
    const auto appName = Split(fields[0], u'\0');
    auto selection = NewModuleSelection();
    bool good = !appName[0].empty();
    // An empty field means an application without modules. Splitting it would give one empty part,
    // which would fail the three-part test and discard the line.
    if (!fields[1].empty())
      for (const auto& module : SplitRaw(fields[1], u';')) {
        const auto parts = Split(module, u',');
        const auto id = parts.size() == 3 ? Number(parts[0]) : std::nullopt;
        if (!id) {
          good = false;
          break;
        }
        selection->Add(parts[2], parts[1], *id, u"");
      }
    if (good) store.Add(appName[0], selection, u"");
  }
}

}  // namespace Hullplan

namespace Hullplan {

namespace {

class CImage : public IImage {
 public:
  explicit CImage(norrik::forms::Bitmap b) : m_bitmap(std::move(b)) {}
  norrik::forms::Bitmap Picture() override { return m_bitmap; }

 private:
  norrik::forms::Bitmap m_bitmap;
};

class CSlotPosition : public ISlotPosition {
 public:
  CSlotPosition(LONG slot, LONG label) : m_slot(slot), m_label(label) {}
  LONG SlotIndex() override { return m_slot; }
  LONG UnitLabel() override { return m_label; }

 private:
  LONG m_slot, m_label;
};

// Holds its own ModuleData, fixed at construction. Newer readings do not reach it; PluggedModule
// replaces its object instead.
class CModuleObject : public IModuleEx {
 public:
  explicit CModuleObject(ModuleData d) : m(std::move(d)) {}
  std::u16string Name() override { return m.name; }
  LONG ModuleId() override { return m.moduleId; }
  LONG UnitNumber() override { return m.unitNumber; }
  std::u16string Location() override { return m.location; }
  LONG State() override { return m.state; }
  LONG State2() override { return m.state2; }
  std::u16string AppTextMessage() override { return m.appTextMessage; }
  std::u16string InfoFile() override { return m.infoFile; }
  LONG WidthInSlots() override { return m.widthInSlots; }
  LONG AnchorOffset() override { return m.anchorOffset; }
  std::shared_ptr<ISlotPosition> Position() override { return std::make_shared<CSlotPosition>(m.slot, m.unitNumber); }
  std::shared_ptr<IImage> SmallImage() override {
    return std::make_shared<CImage>(m.smallImage.Empty() ? ModulePicture(m.moduleId, m.widthInSlots, true)
                                                         : m.smallImage);
  }
  std::shared_ptr<IImage> LargeImage() override {
    return std::make_shared<CImage>(m.largeImage.Empty() ? ModulePicture(m.moduleId, m.widthInSlots, false)
                                                         : m.largeImage);
  }
  void Advise(IModuleEvents*) override {}
  void Unadvise(IModuleEvents*) override {}

 private:
  ModuleData m;
};

class CModuleCollection : public IModuleExCollection {
 public:
  explicit CModuleCollection(std::vector<std::shared_ptr<IModuleEx>> m) : m_modules(std::move(m)) {}
  LONG Count() override { return static_cast<LONG>(m_modules.size()); }
  std::shared_ptr<IModuleEx> Item(LONG index) override {
    // Indexes count from 1, so 0 is refused and Count() is the last valid one.
    if (index < 1 || index > Count()) RaiseError(DISP_E_BADINDEX, u"Invalid index.");
    return m_modules[static_cast<std::size_t>(index - 1)];
  }

 private:
  std::vector<std::shared_ptr<IModuleEx>> m_modules;
};

}  // namespace

std::shared_ptr<IModuleEx> NewModuleObject(ModuleData data) { return std::make_shared<CModuleObject>(std::move(data)); }

std::shared_ptr<IModuleExCollection> NewModuleCollection(std::vector<std::shared_ptr<IModuleEx>> modules) {
  return std::make_shared<CModuleCollection>(std::move(modules));
}

// A module front: a panel in a colour of its identifier, a darker frame, a connector and two
// lamps. Plain shapes, so that any width reads well.
norrik::forms::Bitmap ModulePicture(LONG moduleId, LONG widthInSlots, bool small) {
  // A width of 0 or less is drawn as one slot, which keeps the height positive; more than eight
  // slots are drawn as eight.
  const LONG slots = std::clamp<LONG>(widthInSlots, 1, 8);
  // Slots stack downwards in both sizes: a two-slot module is 200 by 100 small and 50 by 400
  // large.
  const int w = small ? 200 : 50, h = small ? 50 * slots : 200 * slots;
  static constexpr std::uint32_t kPanels[] = {0xFF6F8FAF, 0xFF7FA07F, 0xFFA08F6F, 0xFF8F7FA8, 0xFF6FA0A0};
  // The unsigned cast keeps the index from going negative for a negative identifier. Identifier 12
  // gives 5 after the first remainder and 0 after the second, hence the first colour.
  const std::uint32_t panel = kPanels[static_cast<std::uint32_t>(moduleId) % 7 % 5];
  norrik::forms::Bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool frame = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
      // Marks the first and last row of each slot, so rows 49 and 50 of a small picture form a
      // two-pixel line between its first two slots.
      const bool groove = small ? (y % 50 == 0 || y % 50 == 49) : (y % 200 == 0 || y % 200 == 199);
      b.Set(x, y, frame || groove ? 0xFF30353C : panel);
    }
  // The connector: a dark ring near the module's first end, the lamps beside it.
  const int cx = small ? 24 : 25, cy = small ? h / 2 : 26;
  for (int y = -9; y <= 9; ++y)
    for (int x = -9; x <= 9; ++x) {
      const int d = x * x + y * y;
      // Compares squared distances: up to 9 pixels from the centre belongs to the connector, and
      // from 7 outwards it is the dark ring. The centre is at least 24 pixels from each edge, so
      // the circle fits even a one-slot picture.
      if (d <= 81) b.Set(cx + x, cy + y, d >= 49 ? 0xFF1A1A1A : 0xFFC8C8C8);
    }
  for (int i = 0; i < 2; ++i) {
    const int lx = small ? 50 + 10 * i : 20 + 10 * i, ly = small ? cy : 50;
    for (int y = -2; y <= 2; ++y)
      for (int x = -2; x <= 2; ++x) b.Set(lx + x, ly + y, i == 0 ? 0xFF30D040 : 0xFFE0B020);
  }
  return b;
}

// The stored selections live in the setting "ModuleSelections" of the configuration.
std::shared_ptr<IModuleSelectionStore> LoadModuleSelections(CShellConfig& config) {
  auto store = NewModuleSelectionStore();
  ModuleSelectionsFromText(*store, config.ModuleSelectionsText());
  return store;
}

void SaveModuleSelections(CShellConfig& config, IModuleSelectionStore& store) {
  config.put_ModuleSelectionsText(ModuleSelectionsToText(store));
}

}  // namespace Hullplan
