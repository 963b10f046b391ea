// FlatProgressBar: a flat progress bar drawn in two colours inside a two-pixel frame; the
// start-up screen and the idle window drive it through Min, Max and Value.
//
// The setters keep Min < Max and Min <= Value <= Max and tell the host (OnPropertyChanged) of
// every property they change. Settings read from a saved bag are taken as stored, without
// those corrections; a bar whose Min is not below its Max then draws empty. A plain value:
// hosts copy it into their views. Header-only, so that the start-up's forms can hold one.
#pragma once

#include <cmath>
#include <functional>
#include <string_view>

#include "platform/forms/bag_values.h"
#include "platform/forms/draw_plan.h"

class FlatProgressBar {
 public:
  FlatProgressBar() = default;
  // A bar at `value` of 0 to `max`.
  FlatProgressBar(LONG value, LONG max, bool visible) : Visible(visible) {
    SetMax(max);
    SetValue(value);
  }

  bool Visible = true;
  // Told the name of each property a setter changed.
  std::function<void(std::u16string_view)> OnPropertyChanged;

  LONG Min() const { return m_min; }
  LONG Max() const { return m_max; }
  LONG Value() const { return m_value; }
  norrik::forms::OLE_COLOR BackColor() const { return m_back; }
  norrik::forms::OLE_COLOR FillColor() const { return m_fill; }

  void SetMin(LONG v) {
    m_min = v >= m_max ? m_max - 1 : v;
    Notify(u"Min");
    if (m_value < m_min) {
      m_value = m_min;
      Notify(u"Value");
    }
  }
  void SetMax(LONG v) {
    m_max = v <= m_min ? m_min + 1 : v;
    Notify(u"Max");
    if (m_value > m_max) {
      m_value = m_max;
      Notify(u"Value");
    }
  }
  void SetValue(LONG v) {
    m_value = v < m_min ? m_min : (v > m_max ? m_max : v);
    Notify(u"Value");
  }
  void SetBackColor(norrik::forms::OLE_COLOR c) {
    m_back = c;
    Notify(u"BackColor");
  }
  void SetFillColor(norrik::forms::OLE_COLOR c) {
    m_fill = c;
    Notify(u"FillColor");
  }

  // The host's first load: the defaults.
  void InitProperties() { *this = FlatProgressBar(0, 100, Visible); }
  void ReadProperties(const norrik::forms::PropertyBag& bag) {
    using namespace norrik::forms;
    m_back = static_cast<OLE_COLOR>(ReadLongProperty(bag, u"BackColor", static_cast<LONG>(vbButtonFace)));
    m_fill = static_cast<OLE_COLOR>(ReadLongProperty(bag, u"FillColor", 0));
    m_min = ReadLongProperty(bag, u"Min", 0);
    m_max = ReadLongProperty(bag, u"Max", 100);
    m_value = ReadLongProperty(bag, u"Value", 0);
  }
  HRESULT WriteProperties(norrik::forms::PropertyBag& bag) const {
    using namespace norrik::forms;
    HRESULT hr = WriteLongProperty(bag, u"BackColor", static_cast<LONG>(m_back), static_cast<LONG>(vbButtonFace));
    if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"FillColor", static_cast<LONG>(m_fill), 0);
    if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"Min", m_min, 0);
    if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"Max", m_max, 100);
    if (SUCCEEDED(hr)) hr = WriteLongProperty(bag, u"Value", m_value, 0);
    return hr;
  }

  // The picture on a surface of `w` x `h` pixels: two frames in FillColor, the filled part in
  // FillColor and the rest in BackColor. Rectangles include both corners.
  norrik::forms::DrawPlan Draw(int w, int h) const {
    using norrik::forms::DrawOp;
    norrik::forms::DrawPlan plan;
    plan.push_back({DrawOp::Rectangle, 0, 0, w - 1, h - 1, m_fill, {}, {}, nullptr});
    plan.push_back({DrawOp::Rectangle, 1, 1, w - 2, h - 2, m_fill, {}, {}, nullptr});
    const int d = h - 3;
    int f = 1;  // a bar without a range shows no filled part
    if (m_min < m_max) {
      const float fraction = static_cast<float>(static_cast<double>(m_value) - m_min) /
                             static_cast<float>(static_cast<double>(m_max) - m_min);
      f = static_cast<int>(std::nearbyint(fraction * static_cast<float>(w - 3 - 2) + 2.0f));
      if (m_value > m_min) plan.push_back({DrawOp::FillRect, 2, 2, f, d, m_fill, {}, {}, nullptr});
      if (m_value >= m_max) return plan;
    }
    plan.push_back({DrawOp::FillRect, f + 1, 2, w - 3, d, m_back, {}, {}, nullptr});
    return plan;
  }

 private:
  void Notify(std::u16string_view name) const {
    if (OnPropertyChanged) OnPropertyChanged(name);
  }

  LONG m_min = 0;
  LONG m_max = 100;
  LONG m_value = 0;
  norrik::forms::OLE_COLOR m_back = norrik::forms::vbButtonFace;
  norrik::forms::OLE_COLOR m_fill = 0;
};
