/*
 * Keeps one list line in step with its bound module and turns it into a draw plan. The module's
 * events come in through m_sink and end in UpdateModuleInfo, which copies state, name and icon
 * into the persisted fields and asks for a redraw; the view then takes the picture from Draw,
 * which reads those fields and asks the module nothing. The property setters take the same road
 * without a module. A new language or dictionary refills the table of state texts, from which the
 * next update builds the status. The property bag functions load and save the same fields.
 */
#include "shell/mainwindow/controls/module_descriptor.h"

#include <algorithm>
#include <cmath>

#include "platform/forms/bag_values.h"
#include "platform/forms/forms_errors.h"
#include "platform/forms/untrapped_error.h"
#include "platform/win32/text.h"
#include "shell/mainwindow/controls/resources.h"
#include "shell/startup/log_message.h"

using namespace norrik::forms;

namespace {

// States run from 0 to 6. The count has to agree with the size of m_stateTexts and with the text
// resources from 5000 on.
constexpr LONG kStateCount = 7;

std::u16string Decimal(long long n) { return norrik::Utf8ToUtf16(std::to_string(n)); }

// Fonts and pictures go through the bag as the standard objects.
CComVariant FontVariant(const FontDesc& font) {
  // If the font object cannot be made the variant stays empty; ObjectOf turns that into a null
  // pointer, and the reader keeps the font it had.
  CComPtr<IFontDisp> object;
  if (FAILED(CreateStdFont(font, &object))) return {};
  return CComVariant(static_cast<IDispatch*>(object.p));
}

// Without a picture an empty bitmap is wrapped, which ReadProperties reads back as no icon.
CComVariant PictureVariant(const std::optional<Bitmap>& picture) {
  CComPtr<IPictureDisp> object;
  if (FAILED(CreateStdPicture(picture ? *picture : Bitmap{}, &object))) return {};
  return CComVariant(static_cast<IDispatch*>(object.p));
}

// Null when the variant holds no object or the object lacks the interface, so callers need to test
// only the pointer. The reference QueryInterface adds belongs to the returned CComPtr.
template <class Interface>
CComPtr<Interface> ObjectOf(const VARIANT& v) {
  CComPtr<Interface> object;
  if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(__uuidof(Interface), reinterpret_cast<void**>(&object));
  return object;
}

}  // namespace

// The texts are filled here so that the labels and StateText have content before a dictionary
// arrives.
ModuleDescriptor::ModuleDescriptor() {
  m_font.name = u"Tahoma";
  TranslateTexts();
}

// The module is shared and may outlive this object, while m_sink is a member of it: without
// unsubscribing, the module would keep calling a destroyed sink.
ModuleDescriptor::~ModuleDescriptor() { SetModule(nullptr); }

// State s has the text resource 5000 + s, so state 3 reads 5003. The status already on show is not
// touched; it changes with the next UpdateModuleInfo.
void ModuleDescriptor::TranslateTexts() {
  for (LONG s = 0; s < kStateCount; ++s)
    m_stateTexts[static_cast<std::size_t>(s)] = IvTranslator1.Translate(LoadResString(5000 + s));
  m_moduleLabel = IvTranslator1.Translate(u"Module:");
  m_statusLabel = IvTranslator1.Translate(u"Status:");
}

void ModuleDescriptor::SetDictionary(const Dictionary& dictionary) {
  IvTranslator1.Dict() = dictionary;
  // The language chosen earlier is set again on the new dictionary, provided the dictionary has
  // it: language 2 needs at least three languages.
  if (m_language >= 0 && m_language < dictionary.LanguageCount()) IvTranslator1.SetLanguage(m_language);
  TranslateTexts();
}

void ModuleDescriptor::Redraw() {
  ++m_redraws;
  if (OnRedraw) OnRedraw();
}

// The setters store the value before they call this, so both the host and the view already read
// the new one. The host is told first, then the view.
void ModuleDescriptor::Changed(std::u16string_view name, bool redraw) {
  PropertyChanged(name);
  if (redraw) Redraw();
}

void ModuleDescriptor::SetBackColor(OLE_COLOR v) { m_backColor = v, Changed(u"BackColor", true); }
void ModuleDescriptor::SetForeColor(OLE_COLOR v) { m_foreColor = v, Changed(u"ForeColor", true); }
void ModuleDescriptor::SetEnabled(bool v) { m_enabled = v, Changed(u"Enabled", true); }
void ModuleDescriptor::SetFont(const FontDesc& v) { m_font = v, Changed(u"Font", true); }
void ModuleDescriptor::SetBorderStyle(LONG v) { m_borderStyle = v, Changed(u"BorderStyle", true); }
void ModuleDescriptor::SetBorderColor(OLE_COLOR v) { m_borderColor = v, Changed(u"BorderColor", true); }
void ModuleDescriptor::SetModuleName(const std::u16string& v) { m_moduleName = v, Changed(u"ModuleName", true); }
void ModuleDescriptor::SetModuleStatus(const std::u16string& v) { m_moduleStatus = v, Changed(u"ModuleStatus", true); }
void ModuleDescriptor::SetStatusIcon(std::optional<Bitmap> v) { m_statusIcon = std::move(v), Changed(u"StatusIcon", true); }
// No redraw, as Draw does not read this flag.
void ModuleDescriptor::SetActiveModule(bool v) { m_activeModule = v, Changed(u"ActiveModule", false); }

// Every state text follows the language, the ones of Empty and Undefined too.
void ModuleDescriptor::SetLanguage(LONG value) {
  // A number the dictionary lacks is still stored and reported, while the translator stays as it
  // was. SetDictionary tries the stored number again when another dictionary comes.
  m_language = value;
  PropertyChanged(u"Language");
  if (value >= 0 && value < IvTranslator1.Dict().LanguageCount()) IvTranslator1.SetLanguage(value);
  TranslateTexts();
  if (m_oModule) UpdateModuleInfo();
}

void ModuleDescriptor::SetAppTextMessage(const std::u16string& value) {
  m_appTextMessage = value;
  // The flag must fall before the update: for a locked module UpdateModuleInfo would otherwise
  // take the new message for its own text and overwrite it. An empty message on a locked module
  // brings "Launching..." back.
  m_bOwnLaunchingText = false;
  UpdateModuleInfo();
}

// Both views of the module go together: no events reach a descriptor that no longer shows it.
void ModuleDescriptor::SetModule(std::shared_ptr<Hullplan::IModuleEx> module) {
  // Binding the same module again must not subscribe the sink twice.
  if (m_oModule == module) return;
  if (m_oModule) {
    // A module that fails to unsubscribe must not stop the change to the next one. The destructor
    // comes through here too, and an exception leaving it would end the program.
    try {
      m_oModule->Unadvise(&m_sink);
    } catch (const _com_error&) {
    }
  }
  m_oModule = std::move(module);
  if (m_oModule) m_oModule->Advise(&m_sink);
}

void ModuleDescriptor::UpdateModuleInfo() {
  // Calls to the module or to OnRedraw may lead back here; the nested call returns at once and the
  // outer one finishes. The catch below takes every exception, so the flag is always cleared
  // again.
  if (m_updating || !m_oModule) return;
  m_updating = true;
  int line = 0;
  try {
    // `line` records the step reached, for the log entry: 2 state, 3 status text, 4 name, 5 icon,
    // 6 redraw. Fields set before a failing step keep their new values.
    line = 2;
    const LONG s = m_oModule->State();
    if (s < 0 || s >= kStateCount)
      norrik::ThrowComError(FormsError(9), GUID_NULL, u"Wrenchbay6",
                            u"Module state " + Decimal(s) + u" is out of range");
    m_moduleStatus = m_stateTexts[static_cast<std::size_t>(s)];
    line = 3;
    // While the module is not ready, a message follows the state text after a dash. A locked
    // module without an application message gets the descriptor's own, as in "<state text> -
    // Launching...".
    if (s != Hullplan::kModuleReady) {
      // The descriptor's own text follows the language; an application's message shows as it came.
      if ((m_appTextMessage.empty() || m_bOwnLaunchingText) && s == Hullplan::kModuleLocked) {
        // Translated again at each update, so that a change of language reaches a text already on
        // show.
        m_appTextMessage = IvTranslator1.Translate(u"Launching") + u"...";
        m_bOwnLaunchingText = true;
      }
      if (!m_appTextMessage.empty()) m_moduleStatus = m_stateTexts[static_cast<std::size_t>(s)] + u" - " + m_appTextMessage;
    } else {
      // Once ready, the message is dropped, so the next launch does not begin with an old one.
      m_appTextMessage.clear();
      m_bOwnLaunchingText = false;
    }
    line = 4;
    m_moduleName = m_oModule->Name();
    line = 5;
    // Locked has no icon of its own: the line shows none rather than the previous state's.
    if (ResPictureExists(5000 + s)) m_statusIcon = LoadResPicture(5000 + s);
    else m_statusIcon.reset();
    line = 6;
    Redraw();
  } catch (...) {
    const auto e = DescribeCurrentException();
    LogMessage(kLogError, e.hr,
               e.description + u" at line " + Decimal(line) + u" in ModuleDescriptor::UpdateModuleInfo ");
  }
  m_updating = false;
}

// The fields are renewed first, so a host that reads them in StateChanged finds the new state. A
// failed update is logged inside UpdateModuleInfo and does not keep the host from being told.
void ModuleDescriptor::m_oModule_StateChanged() {
  UpdateModuleInfo();
  if (StateChanged) StateChanged();
}

void ModuleDescriptor::m_oModule_AppTextMessageChanged(Hullplan::IModuleEx& sender) {
  // Reading the message may throw; the error is logged here and does not travel back into the
  // module that raised the event.
  try {
    SetAppTextMessage(sender.AppTextMessage());
  } catch (...) {
    const auto e = DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" at line 0 in ModuleDescriptor::UpdateModuleInfo ");
  }
}

DrawPlan ModuleDescriptor::Draw(int w, int h, const TextMeasure& measure) const {
  DrawPlan plan;
  try {
    // Lifts any clip still in force, so that the background and the border reach the whole
    // surface.
    plan.push_back({DrawOp::NoClip});
    plan.push_back({DrawOp::Clear, 0, 0, 0, 0, m_backColor});
    switch (m_borderStyle) {
      case 1:
        plan.push_back({DrawOp::Rectangle, 0, 0, w - 1, h - 1, m_borderColor});
        break;
      case 2:
      case 3: {
        // Sunken has the dark colour at the top and left and the light one at the bottom and
        // right; raised swaps them. The second pair is drawn later and so takes the corners where
        // the two meet.
        const OLE_COLOR first = m_borderStyle == 2 ? vbButtonShadow : vb3DHighlight;
        const OLE_COLOR second = m_borderStyle == 2 ? vb3DHighlight : vbButtonShadow;
        plan.push_back(LineOp(0, 0, w, 0, first));
        plan.push_back(LineOp(0, 0, 0, m_borderStyle == 2 ? h - 1 : h - 2, first));
        plan.push_back(LineOp(0, h - 1, w, h - 1, second));
        plan.push_back(LineOp(w - 1, 0, w - 1, h, second));
        break;
      }
      default:
        break;
    }
    // The clip begins one pixel in, so the dividers, which start at y 0, leave the top border line
    // standing.
    plan.push_back({DrawOp::Clip, 1, 1, w - 1, h - 1});
    // The op gets the icon's address, not a copy: use the plan before the icon is changed or the
    // descriptor destroyed.
    if (m_statusIcon) plan.push_back({DrawOp::Picture, 4, 4, 0, 0, 0, {}, {}, &*m_statusIcon});
    // A dark and a light line side by side look like a groove between the icon and the texts.
    plan.push_back(LineOp(39, 0, 39, h, vbButtonShadow));
    plan.push_back(LineOp(40, 0, 40, h, vb3DHighlight));
    // Disabling greys the labels and the module's name; the status text keeps m_foreColor.
    const OLE_COLOR label = m_enabled ? vbButtonText : vbButtonShadow;
    const TextExtent moduleExtent = measure(m_font, m_moduleLabel);
    const TextExtent statusExtent = measure(m_font, m_statusLabel);
    const int h1 = static_cast<int>(std::nearbyint(moduleExtent.height));
    const int h2 = static_cast<int>(std::nearbyint(statusExtent.height));
    plan.push_back(TextOp(45, 2, m_moduleLabel, m_font, label));
    plan.push_back(TextOp(45, h1 + 8, m_statusLabel, m_font, label));
    // Names and status start in one column, 9 pixels after the wider label, which itself starts at
    // 45. Label widths of 40 and 38 give x = 40 + 54 = 94.
    const int x = static_cast<int>(std::max(std::nearbyint(moduleExtent.width), std::nearbyint(statusExtent.width))) + 54;
    plan.push_back(TextOp(x, 2, m_moduleName, m_font, label));
    plan.push_back(TextOp(x, h2 + 8, m_moduleStatus, m_font, m_foreColor));
    plan.push_back({DrawOp::NoClip});
  } catch (...) {
    // The ops gathered so far are still returned: if measuring fails, the background, border, icon
    // and dividers remain.
    const auto e = DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in ModuleDescriptor::Draw");
  }
  return plan;
}

HRESULT ModuleDescriptor::InitProperties() {
  // Read into a local first, so that a failed read leaves m_font as it was.
  FontDesc ambient;
  if (CComPtr<IFontDisp> font = AmbientFont(); font && SUCCEEDED(ReadFont(font, &ambient))) m_font = ambient;
  m_backColor = vbButtonFace;
  m_foreColor = vbButtonText;
  m_enabled = true;
  m_borderStyle = 2;
  m_borderColor = vb3DDKShadow;
  m_moduleName.clear();
  m_moduleStatus.clear();
  m_statusIcon.reset();
  m_activeModule = false;
  m_language = 0;
  return S_OK;
}

// Fields are set directly, without PropertyChanged, and one redraw at the end covers them
// together. The defaults must match those in WriteProperties.
HRESULT ModuleDescriptor::ReadProperties(const PropertyBag& bag) {
  FontDesc ambient = m_font;
  if (CComPtr<IFontDisp> font = AmbientFont(); font) ReadFont(font, &ambient);
  m_backColor = static_cast<OLE_COLOR>(ReadLongProperty(bag, u"BackColor", static_cast<LONG>(vbButtonFace)));
  m_foreColor = static_cast<OLE_COLOR>(ReadLongProperty(bag, u"ForeColor", static_cast<LONG>(vbButtonText)));
  m_enabled = ReadBoolProperty(bag, u"Enabled", true);
  CComVariant font;
  // Set before the bag is asked: a font that is missing or unreadable there leaves the ambient
  // one.
  m_font = ambient;
  if (SUCCEEDED(bag.ReadProperty(u"Font", FontVariant(ambient), &font)))
    if (auto object = ObjectOf<IFontDisp>(font)) ReadFont(object, &m_font);
  m_borderStyle = ReadLongProperty(bag, u"BorderStyle", 2);
  m_borderColor = static_cast<OLE_COLOR>(ReadLongProperty(bag, u"BorderColor", static_cast<LONG>(vb3DDKShadow)));
  m_moduleName = ReadTextProperty(bag, u"ModuleName", u"");
  m_moduleStatus = ReadTextProperty(bag, u"ModuleStatus", u"");
  CComVariant icon;
  // Cleared first, so a missing, unreadable or empty picture ends as no icon and StatusIcon
  // returns null.
  m_statusIcon.reset();
  if (SUCCEEDED(bag.ReadProperty(u"StatusIcon", CComVariant(), &icon)))
    if (auto object = ObjectOf<IPictureDisp>(icon)) {
      Bitmap bitmap;
      if (SUCCEEDED(object->GetBitmap(&bitmap)) && !bitmap.Empty()) m_statusIcon = std::move(bitmap);
    }
  m_activeModule = ReadBoolProperty(bag, u"ActiveModule", false);
  // Only stored here; SetDictionary passes it on to the translator.
  m_language = ReadLongProperty(bag, u"Language", 0);
  Redraw();
  return S_OK;
}

// The first write that fails stops the rest, and its code is returned.
HRESULT ModuleDescriptor::WriteProperties(PropertyBag& bag) {
  FontDesc ambient;
  if (CComPtr<IFontDisp> font = AmbientFont(); font) ReadFont(font, &ambient);
  HRESULT hr = WriteLongProperty(bag, u"BackColor", static_cast<LONG>(m_backColor), static_cast<LONG>(vbButtonFace));
  if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"ForeColor", static_cast<LONG>(m_foreColor), static_cast<LONG>(vbButtonText));
  if (SUCCEEDED(hr)) hr = WriteBoolProperty(bag, u"Enabled", m_enabled, true);
  // A font equal to the ambient one is left out, so the control follows the host's font when it is
  // loaded again.
  if (SUCCEEDED(hr) && !(m_font == ambient)) hr = bag.WriteProperty(u"Font", FontVariant(m_font), CComVariant());
  if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"BorderStyle", m_borderStyle, 2);
  if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"BorderColor", static_cast<LONG>(m_borderColor), static_cast<LONG>(vb3DDKShadow));
  if (SUCCEEDED(hr)) hr = WriteTextProperty(bag, u"ModuleName", m_moduleName, u"");
  if (SUCCEEDED(hr)) hr = WriteTextProperty(bag, u"ModuleStatus", m_moduleStatus, u"");
  if (SUCCEEDED(hr) && m_statusIcon) hr = bag.WriteProperty(u"StatusIcon", PictureVariant(m_statusIcon), CComVariant());
  if (SUCCEEDED(hr)) hr = WriteBoolProperty(bag, u"ActiveModule", m_activeModule, false);
  if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"Language", m_language, 0);
  return hr;
}
