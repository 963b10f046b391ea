/*
 * Paints two user controls from the draw plans their presenters supply and passes clicks on the
 * descriptor back. The presenters call the widgets through callbacks, for a repaint or a new
 * layout. Each widget installs its callback on construction and removes it on destruction, so the
 * control must outlive its widget.
 */
#include "shell/app/control_widgets.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/forms/qt/draw_plan_painter.h"

using namespace norrik::forms;

ModuleDescriptorWidget::ModuleDescriptorWidget(ModuleDescriptor& control, QWidget* parent)
    : QWidget(parent), m_control(control) {
  m_control.OnRedraw = [this] { update(); };
}

// The callback captures this widget; left in place, a later redraw request would call into a
// destroyed object.
ModuleDescriptorWidget::~ModuleDescriptorWidget() { m_control.OnRedraw = nullptr; }

void ModuleDescriptorWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintDrawPlan(p, m_control.Draw(width(), height(), QtTextMeasure()));
}

void ModuleDescriptorWidget::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the widget is no click: a person can press, drag away and let go to cancel.
  if (rect().contains(event->position().toPoint())) m_control.PerformClick();
}

ModuleSelectorWidget::ModuleSelectorWidget(ModuleSelector& control, QWidget* parent)
    : QWidget(parent), m_control(control) {
  for (std::size_t i = 0; i < m_buttons.size(); ++i) m_buttons[i] = new ToggleButtonWidget(m_control.tbSlot[i], this);
  m_control.OnLayout = [this] { Sync(); };
  Sync();
}

ModuleSelectorWidget::~ModuleSelectorWidget() { m_control.OnLayout = nullptr; }

void ModuleSelectorWidget::Sync() {
  // The control measures in twips and Qt in pixels. The widget takes its size from the control,
  // and the buttons then follow their own slots.
  resize(m_control.Width() / kTwipsPerPixel, m_control.Height() / kTwipsPerPixel);
  for (auto* button : m_buttons) button->Sync();
  update();
}

void ModuleSelectorWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintDrawPlan(p, m_control.Draw(width(), height()));
  p.setFont(ToQFont(m_control.tbSlot[0].Font));
  for (const auto& place : m_control.lblButtonPlace) {
    // Places that are not visible get no outline and no caption.
    if (!place.Visible) continue;
    const int x = place.Left / kTwipsPerPixel;
    // The outline stands where the button would.
    const QRect outline(x - 1, 2, 600 / kTwipsPerPixel, 555 / kTwipsPerPixel);
    p.setPen(ToQColor(vbButtonShadow));
    // A one-pixel pen draws the right and bottom edges one pixel outside the rectangle, so 40
    // pixels would cover 41; shrinking by one keeps the outline inside.
    p.drawRect(outline.adjusted(0, 0, -1, -1));
    p.setPen(ToQColor(place.CaptionColor));
    p.drawText(outline, Qt::AlignCenter, ToQString(place.Caption));
  }
}
