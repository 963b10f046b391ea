// The Qt view of LumetraBattery: a battery outline with its terminal, filled to the capacity in
// the gauge's colour, the percentage in its middle and a plug mark on the AC line.
#pragma once

#include <QWidget>

#include "platform/forms/lumetra_battery.h"

namespace norrik::forms {

class LumetraBatteryWidget : public QWidget {
 public:
  explicit LumetraBatteryWidget(QWidget* parent = nullptr);
  LumetraBattery& Gauge() { return m_gauge; }
  // Redraws after the gauge's values changed.
  void Changed() { update(); }
  QSize sizeHint() const override { return {120, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LumetraBattery m_gauge;
};

// An OLE colour as Qt draws it (system colours from the widget's palette).
QColor OleColorToQColor(std::uint32_t oleColor, const QPalette& palette);

}  // namespace norrik::forms
