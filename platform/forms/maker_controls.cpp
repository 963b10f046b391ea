/*
 * Setters here check or clamp a new value, store it and then report it, so a handler that reads
 * the control sees the new state. UpDownList::Step ends in SetListIndex, which alone decides
 * whether Change is raised, while Glider's actions store through SetValue and raise their own
 * event.
 */
#include "platform/forms/maker_controls.h"

#include <algorithm>

#include "platform/com/comdef.h"

namespace norrik::forms {

namespace {

[[noreturn]] void Invalid(const char16_t* control) {
  ThrowComError(E_INVALIDARG, GUID{}, control, u"Invalid property value.");
}

}  // namespace

const std::u16string& UpDownList::List(LONG index) const {
  if (index < 0 || index >= ListCount()) Invalid(u"UpDownList");
  return m_items[static_cast<std::size_t>(index)];
}

void UpDownList::SetList(LONG index, const std::u16string& text) {
  if (index < 0) Invalid(u"UpDownList");
  if (index >= ListCount()) m_items.resize(static_cast<std::size_t>(index) + 1);
  m_items[static_cast<std::size_t>(index)] = text;
}

void UpDownList::Clear() {
  m_items.clear();
  m_index = -1;
}

void UpDownList::SetListIndex(LONG index) {
  if (index < -1 || index >= ListCount()) Invalid(u"UpDownList");
  if (index == m_index) return;
  m_index = index;
  if (Change) Change();
}

void UpDownList::Step(int direction) {
  // An empty list must leave here: the clamp below would get the bounds 0 and -1, which is
  // undefined.
  if (!Enabled || m_items.empty()) return;
  // With nothing selected, either arrow picks item 0.
  const LONG next = std::clamp<LONG>(m_index < 0 ? 0 : m_index + direction, 0, ListCount() - 1);
  SetListIndex(next);
}

void HorzHeader::SetColorIndex(LONG index) {
  if (index < 0 || index >= static_cast<LONG>(kThemeColors.size())) Invalid(u"HorzHeader");
  m_index = index;
}

void Glider::SetValue(LONG value) { m_value = std::clamp(value, kMin, kMax); }

void Glider::Move(LONG value) {
  if (!Enabled) return;
  SetValue(value);
  if (Scroll) Scroll();
}

void Glider::Release() {
  if (Enabled && Change) Change();
}

void Glider::StepBy(LONG delta) {
  if (!Enabled) return;
  SetValue(m_value + delta);
  if (Change) Change();
}

}  // namespace norrik::forms
