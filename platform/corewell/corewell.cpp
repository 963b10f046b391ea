/*
 * Answers the shell's questions about the instrument by loading the description files anew for
 * each call and turning their sections into shell structures; no parsed data is kept between
 * calls. Settings go back by rewriting one key of a file, so the files are the only link between a
 * write and the next read. Events take another path: RaiseEvent turns one into a line of text, a
 * datagram carries it to the socket that the Corewell constructor bound, and TakeEvents parses it
 * back. The state that outlives a call is that socket with its path, and the set of messages
 * already told.
 */
#include "platform/corewell/corewell.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/hardware/hardware.h"
#include "platform/win32/debug.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/systime.h"
#include "platform/win32/text.h"

namespace norrik::corewell {

namespace {

// Ample for the longest valid event: the 24 letters of PlatformUsageModeChanged and two arguments
// such as " -2147483648" (12 characters each) make 48 bytes. A longer datagram is cut to this size
// by recv.
constexpr std::size_t kMaxDatagram = 256;

void Note(const std::string& text) { OutputDebugStringA(("Corewell: " + text).c_str()); }

// Tells `text` the first time only (for its platform root): the shell reads the description
// again and again.
void NoteOnce(const std::string& text) {
  // The set lives as long as the process and is shared by all callers, so the lock covers both the
  // lookup and the output.
  static std::mutex mutex;
  static std::set<std::string> told;
  std::lock_guard lock(mutex);
  // The root is part of the key, so the same text is told again after the process moves to another
  // root.
  if (told.insert(PlatformRoot() + '\n' + text).second) Note(text);
}

// A file of the description. One that cannot be read (no regular file, over its cap) reads as
// empty and is told once.
hardware::IniDocument Load(const char* name) {
  FileError error;
  hardware::IniDocument doc = hardware::LoadFile(name, &error);
  if (error) NoteOnce(error.Text() + "; read as empty");
  return doc;
}

// The batteries the shell shows; a description of more has the rest left out.
constexpr int kMaxBatteries = 4;

// Worked out from the current root at each call. The sender and the shell meet only when both
// resolve the same root.
std::string SocketPath() { return PlatformFolder("run") + "/corewell-events.sock"; }

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The terminating zero must fit too, hence >= and the + 1 in the copy: where sun_path has 108
  // bytes, as on Linux, a path of 107 is the longest accepted. Callers give up on false, as a cut
  // path would name another file.
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Any number but 0 counts as true, so 2 or -1 switches a flag on just as 1 does. A missing key or
// a text that is no number gives `fallback`.
bool Flag(const hardware::IniDocument& doc, const char* section, const char* key, bool fallback) {
  return hardware::ParseInteger(doc.Get(section, key).value_or(""), fallback ? 1 : 0) != 0;
}

LONG Int(const hardware::IniDocument& doc, std::string_view section, const char* key, LONG fallback) {
  return static_cast<LONG>(doc.GetInt(section, key, fallback));
}

// Escapes are resolved on the bytes first, so that bytes written as escapes take part in the UTF-8
// decoding that follows. A missing key gives an empty text.
std::u16string Text(const hardware::IniDocument& doc, std::string_view section, const char* key) {
  return Utf8ToUtf16(hardware::UnescapeBytes(doc.Get(section, key).value_or("")));
}

// Whether a socket is bound at `address` (connecting a datagram socket sends nothing).
bool Listening(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // For a datagram socket, connect only fixes the peer. It fails when the path does not exist, and
  // also when the file is there but no socket is bound to it any more, which is how a leftover
  // file is told from a live shell.
  const bool bound =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(probe);
  return bound;
}

// The one table for both directions: ParseEvent looks up by name, RaiseEvent by kind. `args` is
// the exact number of arguments and may not exceed 2, because an event has only arg1 and arg2 and
// ParseEvent indexes an array of those two.
const struct {
  const char* name;
  Hullplan::HardwareEvent::Kind kind;
  int args;
} kEvents[] = {
    {"BeforeSleep", Hullplan::HardwareEvent::BeforeSleep, 0},
    {"CloseDenied", Hullplan::HardwareEvent::CloseDenied, 1},
    {"PlatformUsageModeChanged", Hullplan::HardwareEvent::PlatformUsageModeChanged, 2},
    {"Sleep", Hullplan::HardwareEvent::Sleep, 0},
    {"WaitForCloseProcess", Hullplan::HardwareEvent::WaitForCloseProcess, 1},
    {"WakeUp", Hullplan::HardwareEvent::WakeUp, 0},
};

// What the main window reads of a module: its place, its state and its message and its
// information file.
Hullplan::ModuleData MainWindowModule(const ModuleInfo& m, int unit, const hardware::IniDocument& units,
                                      const std::string& slot) {
  // ModuleInfo has no fields for InUse, InfoFile and AppTextMessage, so these are read here from
  // the module's own section; the rest is copied from `m`, which must be filled in before the
  // call.
  Hullplan::ModuleData d;
  d.name = m.Name;
  d.moduleId = m.ModuleId;
  d.unitNumber = unit;
  d.slot = m.Slot;
  d.state = m.State;
  d.state2 = Int(units, slot, "InUse", 0);
  d.widthInSlots = m.Width;
  d.anchorOffset = 1;  // a module covers the slots from its own upwards
  d.location = m.Location;
  d.infoFile = Text(units, slot, "InfoFile");
  d.appTextMessage = Text(units, slot, "AppTextMessage");
  // No pictures: the module object draws them when its unit is shown, so that a read of many
  // units costs no pixels.
  return d;
}

}  // namespace

std::vector<UnitState> ReadUnits() {
  const hardware::IniDocument units = Load(hardware::kUnitsFile);
  // This call decides which modules count and reports the others through NoteOnce. The loop below
  // only adds the remaining keys of those that passed.
  const std::vector<hardware::PluggedModule> modules = hardware::CountedModules(units, NoteOnce);
  std::vector<UnitState> out;
  // The modules come unit by unit, in the units' order: one walk through them serves all.
  auto next = modules.begin();
  for (int number : hardware::UnitNumbers(units)) {
    if (number > hardware::kMaxUnit) {
      NoteOnce("units.ini holds units beyond " + std::to_string(hardware::kMaxUnit) + "; left out");
      // Leaving the loop, rather than skipping one unit, relies on the numbers coming in ascending
      // order: whatever follows is beyond the limit as well.
      break;
    }
    const std::string section = hardware::UnitSection(number);
    const long long slots = units.GetInt(section, hardware::kUnitSlots, 0);
    // Checked on the long long, before the cast to LONG below, so that a huge value cannot be
    // narrowed into a valid count.
    if (!hardware::UnitSlotsCount(slots)) continue;  // told by CountedModules
    UnitState unit;
    unit.Number = number;
    unit.Info.typeId = Int(units, section, hardware::kUnitTypeId, 0);
    unit.Info.nbSlots = static_cast<LONG>(slots);
    unit.Info.name = Text(units, section, "Name");
    unit.Info.number = number;
    while (next != modules.end() && next->unit < number) ++next;
    // `next` is not reset between units. It stops at the first module of a later unit, which is
    // where the next round picks up; a unit without modules leaves it where it is.
    for (; next != modules.end() && next->unit == number; ++next) {
      const hardware::PluggedModule& plugged = *next;
      const std::string slot = hardware::SlotSection(plugged.unit, plugged.slot);
      ModuleInfo m;
      m.Slot = plugged.slot;
      m.ModuleId = Int(units, slot, hardware::kModuleId, 0);
      m.Name = Text(units, slot, hardware::kModuleName);
      m.State = Int(units, slot, "State", 0);
      m.Width = plugged.width;
      // A module is found again by where it is plugged: the section that describes it names
      // its unit and slot ("Unit1.Slot4"), unless the section gives a location of its own.
      m.Location = Text(units, slot, "Location");
      // An empty "Location=" is treated like a missing key and gets the section name too.
      if (m.Location.empty()) m.Location = norrik::Utf8ToUtf16(slot);
      m.Identity = Text(units, slot, "Identity");
      // Must come before the move below, which empties the strings of `m`. Both lists grow
      // together, so the same index in Info.modules and Modules means the same module.
      unit.Info.modules.push_back(MainWindowModule(m, number, units, slot));
      unit.Modules.push_back(std::move(m));
    }
    out.push_back(std::move(unit));
  }
  return out;
}

// Accepts an exact match only: the case of the name counts, and so does the number of words.
// "WaitForCloseProcess 40" gives arg1 = 40, while the bare name or a further word gives nullopt.
// Arguments the event does not take keep their defaults.
std::optional<Hullplan::HardwareEvent> ParseEvent(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  for (const auto& e : kEvents) {
    if (words[0] != e.name) continue;
    if (static_cast<int>(words.size()) != 1 + e.args) return std::nullopt;
    Hullplan::HardwareEvent event;
    event.kind = e.kind;
    LONG* args[] = {&event.arg1, &event.arg2};
    for (int i = 0; i < e.args; ++i) {
      const std::string& w = words[static_cast<std::size_t>(1 + i)];
      // ParseInteger reports a bad text by returning its fallback. -(2^40) lies far outside 32
      // bits, so it cannot be mistaken for a valid argument, as 0 or -1 could.
      const long long sentinel = -(1LL << 40);
      const long long v = hardware::ParseInteger(w, sentinel);
      if (v == sentinel || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
      *args[i] = static_cast<LONG>(v);
    }
    return event;
  }
  return std::nullopt;
}

// Writes the text that ParseEvent reads: WaitForCloseProcess with arg1 = 55 becomes
// "WaitForCloseProcess 55". True means that the datagram was handed to a bound socket, not that
// the shell has already taken it.
bool RaiseEvent(const Hullplan::HardwareEvent& event) {
  sockaddr_un address{};
  if (!FillAddress(SocketPath(), &address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::string text;
  for (const auto& e : kEvents)
    if (e.kind == event.kind) {
      text = e.name;
      if (e.args >= 1) text += " " + std::to_string(event.arg1);
      if (e.args >= 2) text += " " + std::to_string(event.arg2);
    }
  // With no socket file, or one that nobody is bound to, sendto returns -1, which never equals the
  // length.
  const bool sent = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address),
                             sizeof(address)) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return sent;
}

// The order matters: a leftover file goes first, because bind refuses a path that exists, and the
// folder is made before bind, which creates only the socket file. When another shell is listening,
// its file stays, bind fails and this object runs without events.
Corewell::Corewell() : m_path(SocketPath()) {
  sockaddr_un address{};
  if (!FillAddress(m_path, &address)) return;
  // Non-blocking, because TakeEvents reads until nothing is left; a blocking socket would hang the
  // shell on its last recv.
  m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_socket < 0) return;
  // A socket file left by a shell that was killed: nobody receives on it any more.
  if (!Listening(address)) ::unlink(m_path.c_str());
  MakePlatformFoldersFor(m_path);
  if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    Note("no event socket: " + std::string(std::strerror(errno)));
    ::close(m_socket);
    // With -1, TakeEvents returns nothing and the destructor leaves the path alone, which may
    // belong to the shell that is listening.
    m_socket = -1;
    m_path.clear();
  }
}

Corewell::~Corewell() {
  if (m_socket >= 0) {
    ::close(m_socket);
    ::unlink(m_path.c_str());
  }
}

// PCMode=1 gives false whatever InstrumentMode says; InstrumentMode=0 alone gives false as well;
// PCMode=0 alone gives true.
bool Corewell::InstrumentMode() {
  const auto doc = Load(hardware::kPlatformFile);
  // PCMode=1 wins; without either key the machine is an instrument.
  if (Flag(doc, hardware::kPlatformSection, "PCMode", false)) return false;
  return Flag(doc, hardware::kPlatformSection, "InstrumentMode", true);
}

bool Corewell::IsPortableShell() {
  return Flag(Load(hardware::kPlatformFile), hardware::kPlatformSection, "Portable", true);
}

bool Corewell::CanExit() {
  return Flag(Load(hardware::kPlatformFile), hardware::kPlatformSection, "CanExit", true);
}

std::vector<Hullplan::UnitInfo> Corewell::Units() {
  std::vector<Hullplan::UnitInfo> out;
  // ReadUnits returns a temporary, so each Info can be moved out instead of copied with its module
  // list.
  for (UnitState& u : ReadUnits()) out.push_back(std::move(u.Info));
  return out;
}

// Returns nullopt when there is no [Battery1], even if [Power] has values.
std::optional<Hullplan::PowerInfo> Corewell::Power() {
  const auto doc = Load(hardware::kPowerFile);
  Hullplan::PowerInfo power;
  power.acLineIn = Flag(doc, hardware::kPowerSection, "ACLineIn", true);
  // Batteries must be numbered without a gap: with Battery1 and Battery3 only the first is read.
  // The limit is tested inside the loop, so the note is written only when a fifth section really
  // exists.
  for (int n = 1; doc.HasSection(hardware::BatterySection(n)); ++n) {
    if (n > kMaxBatteries) {
      NoteOnce("power.ini holds more than " + std::to_string(kMaxBatteries) + " batteries; the rest are left out");
      break;
    }
    const std::string section = hardware::BatterySection(n);
    LONG capacity = Int(doc, section, "Capacity", 0);
    // Out-of-range charges are pulled to the nearest bound, 140 to 100 and -5 to 0, and the
    // details below take this bounded value.
    power.capacities.push_back(std::clamp<LONG>(capacity, 0, 100));
    // The details a battery reports; an Index outside the dialog's rows is passed on as it is.
    Hullplan::BatteryDetails details;
    details.index = Int(doc, section, "Index", n - 1);
    details.present = Flag(doc, section.c_str(), "Present", true);
    details.capacity = power.capacities.back();
    details.manufacturer = Text(doc, section, "Manufacturer");
    details.model = Text(doc, section, "Model");
    details.type = Text(doc, section, "Type");
    // The default depends on the mains flag, 1 with AC and 2 without, so acLineIn has to be read
    // before this loop.
    details.status = Int(doc, section, "Status", power.acLineIn ? 1 : 2);
    power.batteries.push_back(std::move(details));
  }
  if (power.capacities.empty()) return std::nullopt;
  power.temperature = Int(doc, hardware::kPowerSection, "Temperature", 0);
  power.criticalTemperature =
      Int(doc, hardware::kPowerSection, "CriticalTemperature", Hullplan::kDefaultCriticalTemperature);
  return power;
}

void Corewell::TurnOffUnit() {
  if (!hardware::ModifyFile(hardware::kPlatformFile, [](hardware::IniDocument& doc) {
        doc.Set(hardware::kPlatformSection, "PoweredOff", "1");
        return true;
      }))
    Hullplan::RaiseError(E_FAIL, u"The unit could not be turned off.");
}

// A missing key means on. The state is kept in the file alone, so every process using this root
// sees the same answer.
bool Corewell::IsPoweredOff() { return Flag(Load(hardware::kPlatformFile), hardware::kPlatformSection, "PoweredOff", false); }

void Corewell::SwitchOn() {
  if (!IsPoweredOff()) return;
  if (!hardware::ModifyFile(hardware::kPlatformFile, [](hardware::IniDocument& doc) {
        doc.Set(hardware::kPlatformSection, "PoweredOff", "0");
        return true;
      }))
    Hullplan::RaiseError(E_FAIL, u"The unit could not be switched on.");
}

// Empties the socket and returns the events in the order they were received. A datagram that
// ParseEvent rejects, an empty one included, is dropped without ending the loop.
std::vector<Hullplan::HardwareEvent> Corewell::TakeEvents() {
  std::vector<Hullplan::HardwareEvent> events;
  if (m_socket < 0) return events;
  char buffer[kMaxDatagram];
  for (;;) {
    const ssize_t n = ::recv(m_socket, buffer, sizeof(buffer), 0);
    if (n < 0) break;  // nothing more waits (or the socket failed: no more events then)
    std::istringstream words(std::string(buffer, static_cast<std::size_t>(n)));
    std::vector<std::string> parts;
    for (std::string w; words >> w;) parts.push_back(w);
    if (auto event = ParseEvent(parts)) events.push_back(*event);
  }
  return events;
}

namespace {

constexpr const char* kDisplaySection = "Display";
constexpr const char* kAudioSection = "Audio";

// Wraps a change that cannot refuse: the callback handed to ModifyFile always returns true, so the
// error with the text `what` is raised when ModifyFile itself reports failure.
void Modify(const char* file, const std::function<void(hardware::IniDocument&)>& change,
            const char16_t* what) {
  if (!hardware::ModifyFile(file, [&](hardware::IniDocument& doc) {
        change(doc);
        return true;
      }))
    Hullplan::RaiseError(E_FAIL, what);
}

// One bad word discards the whole image: "02 00 1f" gives the bytes 2, 0, 31, while "02 zz" gives
// none.
std::vector<BYTE> ParseImage(const std::string& text) {
  std::vector<BYTE> bytes;
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    // Signs, "0x" and longer words are refused here, so stoi sees one or two hex digits, cannot
    // throw, and its result fits a BYTE.
    if (w.size() > 2 || w.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
    bytes.push_back(static_cast<BYTE>(std::stoi(w, nullptr, 16)));
  }
  return bytes;
}

// Holds no state of its own: the offset is read from clock.ini at every Now, so several clocks on
// one root agree, and a changed file shows at once.
class ClockOnOffset : public Hullplan::IUnitClock {
 public:
  Hullplan::LocalTime Now() override {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    const long long host = Seconds({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond});
    long long offset = hardware::LoadFile(kClockFile).GetInt("Clock", "Offset", 0);
    // An offset that would take the clock outside the dates it can hold is garbage like any
    // other: the unit shows the host's time.
    static const long long kFirst = Seconds({Hullplan::kFirstClockYear, 1, 1, 0, 0, 0});
    static const long long kLast = Seconds({Hullplan::kLastClockYear, 12, 31, 23, 59, 59});
    // The bounds are compared after subtracting `host`, not by adding it to the offset: for an
    // offset of 9223372036854775807 that sum would overflow. Once past this test, the sum is a
    // date the clock can hold.
    if (offset < kFirst - host || offset > kLast - host) offset = 0;
    const SYSTEMTIME t = SystemTimeFromUnixMs((host + offset) * 1000);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }
  void SetLocalTime(const Hullplan::LocalTime& time) override {
    // Comes before anything is written: an impossible date such as 30 February throws and leaves
    // the stored offset as it was.
    Hullplan::CheckLocalTime(time);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    // With the host at 12:00:00, setting 12:01:30 on the same day stores 90; setting 11:00:00
    // stores -3600.
    const long long offset =
        Seconds(time) - Seconds({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond});
    Modify(kClockFile, [&](hardware::IniDocument& doc) { doc.Set("Clock", "Offset", std::to_string(offset)); },
           u"The unit's clock could not be set.");
  }

 private:
  // Seconds of a local date and time counted as if it were UTC: only differences matter.
  static long long Seconds(const Hullplan::LocalTime& t) {
    return Hullplan::DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second;
  }
};

}  // namespace

std::shared_ptr<Hullplan::IUnitClock> UnitClock() { return std::make_shared<ClockOnOffset>(); }

// Values outside 0 to 100 in the file are clamped, so Brightness=300 reads as 100. SetDisplayValue
// is stricter and refuses them.
Hullplan::DisplayInfo Corewell::ReadDisplay() {
  const auto doc = hardware::LoadFile(hardware::kPlatformFile);
  Hullplan::DisplayInfo d;
  d.adjustable = Flag(doc, kDisplaySection, "Adjustable", true);
  d.adjustableControls = Int(doc, kDisplaySection, "AdjustableControls", 0);
  d.brightness = std::clamp<LONG>(Int(doc, kDisplaySection, "Brightness", 50), 0, 100);
  d.contrast = std::clamp<LONG>(Int(doc, kDisplaySection, "Contrast", 50), 0, 100);
  return d;
}

// `key` is written as given; ReadDisplay sees the value only under "Brightness" or "Contrast".
void Corewell::SetDisplayValue(const char* key, LONG value) {
  if (value < 0 || value > 100) Hullplan::RaiseError(E_INVALIDARG, u"The value is out of range.");
  Modify(hardware::kPlatformFile,
         [&](hardware::IniDocument& doc) { doc.Set(kDisplaySection, key, std::to_string(value)); },
         u"The display could not be adjusted.");
}

std::optional<LONG> Corewell::ReadVolume() {
  const auto doc = hardware::LoadFile(hardware::kPlatformFile);
  // Available=0 wins over a stored Volume: nullopt means there is no audio to adjust, which
  // differs from a volume of 0.
  if (!Flag(doc, kAudioSection, "Available", true)) return std::nullopt;
  return std::clamp<LONG>(Int(doc, kAudioSection, "Volume", 50), 0, 100);
}

void Corewell::SetVolume(LONG value) {
  if (value < 0 || value > 100) Hullplan::RaiseError(E_INVALIDARG, u"The value is out of range.");
  Modify(hardware::kPlatformFile,
         [&](hardware::IniDocument& doc) { doc.Set(kAudioSection, "Volume", std::to_string(value)); },
         u"The volume could not be set.");
}

// Goes through ReadUnits, so the catalogue leaves out the same modules as the main window and
// gives them the same locations. The file is loaded here as well because ModuleInfo does not carry
// the image.
std::vector<Hullplan::CatalogueModule> Corewell::PluggedModules() {
  const hardware::IniDocument units = hardware::LoadFile(hardware::kUnitsFile);
  std::vector<Hullplan::CatalogueModule> out;
  for (const UnitState& unit : ReadUnits())
    for (const ModuleInfo& m : unit.Modules) {
      Hullplan::CatalogueModule c;
      c.unit = unit.Number;
      c.slot = m.Slot;
      c.moduleId = m.ModuleId;
      c.name = m.Name;
      c.location = m.Location;
      c.identity = m.Identity;
      c.image = ParseImage(units.Get(hardware::SlotSection(unit.Number, m.Slot), "EepromImage").value_or(""));
      out.push_back(std::move(c));
    }
  return out;
}

std::shared_ptr<Hullplan::IUnitClock> Corewell::Clock() { return UnitClock(); }

}  // namespace norrik::corewell
