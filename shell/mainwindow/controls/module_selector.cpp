/*
 * Shows a row of slots, each as a button that can be pressed or as a plain number, and keeps the
 * pressed ones as a text such as "1;3". Layout decides from the slot count and the two lists what
 * is visible. A click goes through ButtonClicked, which has Recount rebuild the text from the
 * buttons and then tells the host; ApplySelection goes the other way, from text to buttons. Mind
 * the two numberings: captions and the available and unavailable lists count from 0, the selection
 * and ButtonClick from 1.
 */
#include "shell/mainwindow/controls/module_selector.h"

#include "platform/forms/bag_values.h"
#include "platform/win32/text.h"

using namespace norrik::forms;

namespace {

// Left edges in twips. The first button covers 30 to 630 and its label 45 to 615, so the number
// stands in the middle of the place the button would take.
constexpr LONG kButtonLefts[ModuleSelector::kButtons] = {30, 705, 1380, 2055, 2730, 3405, 4080, 4775};
constexpr LONG kLabelLefts[ModuleSelector::kButtons] = {45, 720, 1395, 2070, 2745, 3420, 4095, 4770};

std::u16string Decimal(LONG n) { return norrik::Utf8ToUtf16(std::to_string(n)); }

// A plain search for the digit, whatever the separators: "0;2;5" lists slot 2. This holds while
// slots have one digit, as 0 to 7 do; an entry "12" would count as slots 1 and 2.
bool Listed(const std::u16string& list, LONG slot) { return list.find(Decimal(slot)) != std::u16string::npos; }

// The whole text as a number above 0, else 0.
LONG ButtonNumber(const std::u16string& element) {
  // Two digits at most, so the sum below cannot overflow. "07" gives 7; "3 " and "-1" give 0,
  // which the caller skips.
  if (element.empty() || element.size() > 2) return 0;
  LONG n = 0;
  for (char16_t c : element) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + (c - u'0');
  }
  return n;
}

}  // namespace

ModuleSelector::ModuleSelector() {
  FontDesc bold;
  bold.name = u"Tahoma";
  bold.bold = true;
  bold.weight = 700;
  for (LONG i = 0; i < kButtons; ++i) {
    auto& button = tbSlot[static_cast<std::size_t>(i)];
    button.Caption = Decimal(i);
    button.Left = kButtonLefts[i];
    button.Top = 30;
    button.Width = 600;
    button.Height = 555;
    button.Font = bold;
    button.PressedColor = vb3DHighlight;
    // The handler captures `this`, so it is bound to this very object. It passes the position from
    // 1: the button captioned 0 reports 1.
    button.Click = [this, i] { ButtonClicked(i + 1); };
    auto& place = lblButtonPlace[static_cast<std::size_t>(i)];
    place.Caption = Decimal(i);
    place.Left = kLabelLefts[i];
    place.Top = 195;
    place.Width = 570;
    place.Height = 270;
    place.Visible = false;
  }
  Layout();
}

void ModuleSelector::Changed(std::u16string_view name) { PropertyChanged(name); }

void ModuleSelector::SetBackColor(OLE_COLOR v) { m_backColor = v, Changed(u"BackColor"); }
void ModuleSelector::SetEnabled(bool v) {
  m_enabled = v;
  // Passed on to the buttons themselves; visibility does not depend on it, so no new layout is
  // needed.
  for (auto& button : tbSlot) button.Enabled = v;
  Changed(u"Enabled");
}
// Fewer than one slot would leave nothing to lay out: one slot is the least.
void ModuleSelector::SetNbSlotsInUnit(LONG v) {
  // Layout indexes the last slot with m_nbSlots - 1, so the count must stay between 1 and
  // kButtons: 0 becomes 1 and 12 becomes 8.
  m_nbSlots = v > kButtons ? kButtons : (v < 1 ? 1 : v);
  Changed(u"NbSlotsInUnit");
  Layout();
}
void ModuleSelector::SetAvailableList(const std::u16string& v) { m_available = v, Changed(u"AvailableList"), Layout(); }
void ModuleSelector::SetUnavailableList(const std::u16string& v) { m_unavailable = v, Changed(u"UnavailableList"), Layout(); }
void ModuleSelector::SetBorderStyle(LONG v) { m_borderStyle = v, Changed(u"BorderStyle"), Layout(); }
void ModuleSelector::SetBorderColor(OLE_COLOR v) { m_borderColor = v, Changed(u"BorderColor"), Layout(); }
void ModuleSelector::SetUnavailableColor(OLE_COLOR v) { m_unavailableColor = v, Changed(u"UnavailableColor"), Layout(); }

void ModuleSelector::SetSelectedSlots(const std::u16string& value) {
  m_selected = value;
  // Afterwards m_selected holds what was accepted, not what was given: with eight slots, all
  // available, "2;9;2" ends as "2".
  ApplySelection();
  Changed(u"SelectedSlots");
  Layout();
}

void ModuleSelector::Layout() {
  m_height = tbSlot[0].Height + 4 * kTwipsPerPixel;
  for (LONG n = 1; n <= kButtons; ++n) {
    auto& button = tbSlot[static_cast<std::size_t>(n - 1)];
    auto& place = lblButtonPlace[static_cast<std::size_t>(n - 1)];
    const LONG slot = n - 1;
    // Beyond the slot count neither control shows; within it exactly one of the two does. A slot
    // named in both lists counts as available, and one named in neither shows its number in grey.
    if (n > m_nbSlots) {
      button.Visible = place.Visible = false;
    } else if (Listed(m_available, slot)) {
      button.Visible = true;
      place.Visible = false;
    } else {
      button.Visible = false;
      place.Visible = true;
      place.CaptionColor = Listed(m_unavailable, slot) ? m_unavailableColor : vbButtonShadow;
    }
  }
  // The control ends just after its last slot in use: with three slots the width is 1380 + 600
  // twips plus three pixels.
  const auto& last = tbSlot[static_cast<std::size_t>(m_nbSlots - 1)];
  m_width = last.Left + last.Width + 3 * kTwipsPerPixel;
  Placement.Width = m_width;
  Placement.Height = m_height;
  // Called last, so that the host reads the finished size and visibility.
  if (OnLayout) OnLayout();
}

// Gives just the background and the border; the buttons and numbers are not in the plan. Border
// styles other than 1, 2 and 3 draw none.
DrawPlan ModuleSelector::Draw(int w, int h) const {
  DrawPlan plan{{DrawOp::Clear, 0, 0, 0, 0, m_backColor}};
  if (m_borderStyle == 1) {
    plan.push_back({DrawOp::Rectangle, 0, 0, w - 1, h - 1, m_borderColor});
  } else if (m_borderStyle == 2 || m_borderStyle == 3) {
    const OLE_COLOR first = m_borderStyle == 2 ? vbButtonShadow : vb3DHighlight;
    const OLE_COLOR second = m_borderStyle == 2 ? vb3DHighlight : vbButtonShadow;
    plan.push_back(LineOp(0, 0, w, 0, first));
    plan.push_back(LineOp(0, 0, 0, h, first));
    plan.push_back(LineOp(0, h - 1, w, h - 1, second));
    plan.push_back(LineOp(w - 1, 0, w - 1, h, second));
  }
  return plan;
}

void ModuleSelector::Recount() {
  std::u16string list;
  LONG count = 0;
  for (LONG n = 1; n <= m_nbSlots; ++n) {
    const auto& button = tbSlot[static_cast<std::size_t>(n - 1)];
    // A hidden button may still be pressed from before; it does not count.
    if (!button.Visible || !button.Value) continue;
    if (!list.empty()) list += u';';
    list += Decimal(n);
    ++count;
  }
  // Text and count are both set before either is reported, so a listener never sees them disagree.
  // Buttons 1 and 3 pressed give "1;3" and 2.
  m_selected = list;
  m_nbSelected = count;
  Changed(u"SelectedSlots");
  Changed(u"NbSelected");
}

void ModuleSelector::ButtonClicked(LONG button) {
  // Recounted first, so that both handlers read the selection with this click in it.
  Recount();
  if (Change) Change();
  if (ButtonClick) ButtonClick(button);
}

void ModuleSelector::ApplySelection() {
  Layout();  // the buttons' visibility decides what may be pressed
  // A copy, because ButtonClicked recounts and overwrites m_selected while the loop is still
  // reading the list.
  const std::u16string text = m_selected;
  for (LONG n = 1; n <= m_nbSlots; ++n) {
    auto& button = tbSlot[static_cast<std::size_t>(n - 1)];
    if (button.Visible) button.Value = false;
  }
  std::size_t start = 0;
  // For "1;3" start goes 0, 2, 4 and the loop ends, as 4 is past the size 3. An empty text or a
  // trailing ';' gives one empty element, which ButtonNumber turns into 0.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(u';', start), text.size());
    const LONG x = ButtonNumber(text.substr(start, end - start));
    if (x > 0 && x <= m_nbSlots && tbSlot[static_cast<std::size_t>(x - 1)].Visible) {
      tbSlot[static_cast<std::size_t>(x - 1)].Value = true;
      // The host hears of each accepted number as if a person had clicked: "1;3" raises the events
      // twice, first with "1" selected, then with "1;3".
      ButtonClicked(x);
    }
    start = end + 1;
  }
  // Needed when no number was accepted: m_selected would otherwise keep the rejected text.
  Recount();
}

HRESULT ModuleSelector::InitProperties() {
  m_backColor = vbButtonFace;
  m_enabled = true;
  m_nbSlots = kButtons;
  m_available.clear();
  m_selected.clear();
  m_borderStyle = 0;
  m_borderColor = vb3DDKShadow;
  m_unavailableColor = vbRed;
  m_unavailable.clear();
  // With both lists empty this shows the eight numbers in grey and no button.
  Layout();
  return S_OK;
}

HRESULT ModuleSelector::ReadProperties(const PropertyBag& bag) {
  m_backColor = static_cast<OLE_COLOR>(ReadLongProperty(bag, u"BackColor", static_cast<LONG>(vbButtonFace)));
  m_enabled = ReadBoolProperty(bag, u"Enabled", true);
  const LONG slots = ReadLongProperty(bag, u"NbSlotsInUnit", kButtons);
  // Clamped as in SetNbSlotsInUnit, since a saved count does not pass through that setter.
  m_nbSlots = slots > kButtons ? kButtons : (slots < 1 ? 1 : slots);
  m_available = ReadTextProperty(bag, u"AvailableList", u"");
  m_selected = ReadTextProperty(bag, u"SelectedSlots", u"");
  // A passing value: the recount at the end of ApplySelection replaces it with the number of
  // buttons really pressed.
  m_nbSelected = ReadLongProperty(bag, u"NbSelected", 0);
  m_borderStyle = ReadLongProperty(bag, u"BorderStyle", 0);
  m_borderColor = static_cast<OLE_COLOR>(ReadLongProperty(bag, u"BorderColor", static_cast<LONG>(vb3DDKShadow)));
  m_unavailableColor = static_cast<OLE_COLOR>(ReadLongProperty(bag, u"UnavailableColor", static_cast<LONG>(vbRed)));
  m_unavailable = ReadTextProperty(bag, u"UnavailableList", u"");
  Layout();
  // Has to follow the reading of the slot count and the available list, which decide what may be
  // pressed. The host's Change and ButtonClick fire for the restored slots too.
  ApplySelection();
  return S_OK;
}

// Stops at the first failing write and returns its code. The defaults must stay equal to those in
// ReadProperties.
HRESULT ModuleSelector::WriteProperties(PropertyBag& bag) {
  HRESULT hr = WriteLongProperty(bag, u"BackColor", static_cast<LONG>(m_backColor), static_cast<LONG>(vbButtonFace));
  if (SUCCEEDED(hr)) hr = WriteBoolProperty(bag, u"Enabled", m_enabled, true);
  if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"NbSlotsInUnit", m_nbSlots, kButtons);
  if (SUCCEEDED(hr)) hr = WriteTextProperty(bag, u"AvailableList", m_available, u"");
  if (SUCCEEDED(hr)) hr = WriteTextProperty(bag, u"SelectedSlots", m_selected, u"");
  if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"NbSelected", m_nbSelected, 0);
  if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"BorderStyle", m_borderStyle, 0);
  if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"BorderColor", static_cast<LONG>(m_borderColor), static_cast<LONG>(vb3DDKShadow));
  if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"UnavailableColor", static_cast<LONG>(m_unavailableColor), static_cast<LONG>(vbRed));
  if (SUCCEEDED(hr)) hr = WriteTextProperty(bag, u"UnavailableList", m_unavailable, u"");
  return hr;
}
