/*
 * Each view keeps a reference to its model, which must outlive it, since painting and mouse
 * handling read the model directly. Sync() places the widget and asks for a repaint; the two views
 * with picture buttons also rebuild their pixmaps there, which spares paintEvent the conversion.
 * The drawn layout is not stored: mouse handlers work out what was hit from the same widths,
 * offsets and fonts that paintEvent uses, so a change to one side has to be made on the other too.
 */
#include "platform/forms/qt/lumetra_widgets.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/forms/picture_file.h"
#include "platform/forms/qt/draw_plan_painter.h"
#include "platform/forms/user_control.h"

namespace norrik::forms {

namespace {

// Integer division drops a part of a pixel. Position and size are converted separately, so a right
// edge can fall one pixel short of the converted sum.
int Px(LONG twips) { return static_cast<int>(twips / kTwipsPerPixel); }

// The classic 3-D edge: raised (light top left, dark bottom right) or sunken.
void Edge(QPainter& p, const QRect& r, bool raised) {
  const QColor light = ToQColor(vb3DHighlight), dark = ToQColor(vbButtonShadow);
  const QColor topLeft = raised ? light : dark, bottomRight = raised ? dark : light;
  // The bottom and right strips are filled last and so own the top right and bottom left corners.
  p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
  p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
  p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
  p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
  // A raised edge gets a second dark line just inside the bottom and right strips, one pixel
  // shorter at each end so that it leaves the outer edge intact.
  if (raised) {
    p.fillRect(QRect(r.left() + 1, r.bottom() - 1, r.width() - 2, 1), dark.darker(110));
    p.fillRect(QRect(r.right() - 1, r.top() + 1, 1, r.height() - 2), dark.darker(110));
  }
}

// A button's picture as drawn: a larger one scaled down to fit the button's picture square.
QPixmap ButtonPixmap(const Bitmap& picture) {
  // An empty picture gives a null pixmap, which the callers still append, so pixmap and button
  // indexes stay in step.
  if (picture.Empty()) return {};
  return QPixmap::fromImage(ToQImage(ScaledToFit(picture, kButtonPictureSide)));
}

// The picture at `index` of `pictures`; null when there is none (a button added since the last
// Sync).
const QPixmap& PictureAt(const std::vector<QPixmap>& pictures, std::size_t index) {
  // Static, because the function returns a reference that has to outlive the call.
  static const QPixmap kNone;
  return index < pictures.size() ? pictures[index] : kNone;
}

FontDesc Tahoma(bool bold = false) {
  FontDesc f;
  f.name = u"Tahoma";
  f.bold = bold;
  f.weight = bold ? 700 : 400;
  return f;
}

}  // namespace

void ApplyPlace(QWidget& widget, const ControlPlace& place) {
  widget.setGeometry(Px(place.Left), Px(place.Top), Px(place.Width), Px(place.Height));
  widget.setEnabled(place.Enabled);
  widget.setVisible(place.Visible);
}

// ---- ToggleButton ----

ToggleButtonWidget::ToggleButtonWidget(ToggleButton& model, QWidget* parent) : QWidget(parent), m_model(model) {
  Sync();
}

void ToggleButtonWidget::Sync() {
  ApplyPlace(*this, m_model);
  update();
}

void ToggleButtonWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Value means pressed: it picks the fill, turns the edge sunken and moves the caption one pixel
  // right and down.
  p.fillRect(rect(), ToQColor(m_model.Value ? m_model.PressedColor : m_model.BackColor));
  Edge(p, rect(), !m_model.Value);
  p.setFont(ToQFont(m_model.Font));
  p.setPen(ToQColor(m_model.Enabled ? vbButtonText : vbButtonShadow));
  const QRect text = rect().adjusted(3, 3, -3, -3).translated(m_model.Value ? 1 : 0, m_model.Value ? 1 : 0);
  p.drawText(text, Qt::AlignCenter | Qt::TextWordWrap, ToQString(m_model.Caption));
}

void ToggleButtonWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that was pressed, even when the pointer has left it;
  // letting go outside cancels the click.
  if (!rect().contains(event->position().toPoint())) return;
  m_model.PerformClick();
  update();
}

// ---- LumetraPanel ----

PanelWidget::PanelWidget(LumetraPanel& model, QWidget* parent) : QWidget(parent), m_model(model) { Sync(); }

void PanelWidget::Sync() {
  ApplyPlace(*this, m_model);
  update();
}

void PanelWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(m_model.BackColor));
  // Style 1 is a flat line, 2 a sunken edge, 3 a raised one; other values draw no border.
  if (m_model.BorderStyle == 1) {
    p.setPen(ToQColor(vb3DDKShadow));
    // With a one-pixel pen drawRect reaches one pixel beyond the rectangle's width and height, so
    // it is shrunk to keep the right and bottom lines inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  } else if (m_model.BorderStyle == 2 || m_model.BorderStyle == 3) {
    Edge(p, rect(), m_model.BorderStyle == 3);
  }
  p.setFont(ToQFont(m_model.Font));
  p.setPen(ToQColor(m_model.ForeColor));
  const int flags = (m_model.Centered ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextWordWrap;
  p.drawText(rect().adjusted(4, 1, -4, -1), flags, ToQString(m_model.Caption));
}

// ---- ButtonList ----

namespace {
// The step from one button to the next, used for both drawing and hit testing.
constexpr int kListButtonWidth = 96;
}

ButtonListWidget::ButtonListWidget(ButtonList& model, QWidget* parent) : QWidget(parent), m_model(model) {
  Sync();
}

void ButtonListWidget::Sync() {
  ApplyPlace(*this, m_model);
  m_pictures.clear();
  // The model counts its items from 1, the pixmaps are indexed from 0.
  for (LONG i = 1; i <= m_model.Count(); ++i) m_pictures.push_back(ButtonPixmap(m_model.Item(i).Picture));
  update();
}

int ButtonListWidget::ButtonAt(QPoint point) const {
  // Each button owns its whole step, gaps included: x = 200 gives 200 / 96 = 2. Division truncates
  // towards zero, so x = -5 would give 0; the test of the widget's rectangle rejects it.
  const int index = point.x() / kListButtonWidth;
  return rect().contains(point) && index < m_model.Count() ? index : -1;
}

void ButtonListWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(vbButtonFace));
  Edge(p, rect(), false);
  p.setFont(ToQFont(Tahoma()));
  for (LONG i = 0; i < m_model.Count(); ++i) {
    const ButtonListItem& item = m_model.Item(i + 1);
    const QRect cell(2 + static_cast<int>(i) * kListButtonWidth, 2, kListButtonWidth - 4, height() - 4);
    Edge(p, cell, true);
    const QPixmap& icon = PictureAt(m_pictures, static_cast<std::size_t>(i));
    // The caption gets every line it needs; the picture takes the height left above it, at most
    // its own size, so that a two-line name stays whole in the list's low buttons.
    const QString caption = ToQString(item.Caption);
    const int textWidth = cell.width() - 4;
    // Measured with the font, width and wrapping used for drawing below, or the lines could break
    // differently. The height of 1000 is only room to wrap in.
    const int textHeight =
        p.fontMetrics().boundingRect(QRect(0, 0, textWidth, 1000), Qt::AlignHCenter | Qt::TextWordWrap, caption).height();
    const int top = cell.top() + 3;
    int iconHeight = 0;
    if (!icon.isNull()) {
      // In a widget 60 high the cell's bottom is 57 and top is 5; a caption of 26 leaves 57 - 2 -
      // 26 - 5 = 24, so a 32-pixel square picture is drawn 24 by 24. A caption that needs all the
      // room brings the height to 0, not below. The null test above also keeps the next division
      // from dividing by zero.
      iconHeight = std::clamp(cell.bottom() - 2 - textHeight - top, 0, icon.height());
      const int iconWidth = icon.width() * iconHeight / icon.height();
      if (iconHeight == icon.height())
        p.drawPixmap(cell.center().x() - icon.width() / 2, top, icon);
      else
        p.drawPixmap(QRect(cell.center().x() - iconWidth / 2, top, iconWidth, iconHeight), icon);
    }
    p.setPen(ToQColor(m_model.Enabled ? vbButtonText : vbButtonShadow));
    p.drawText(QRect(cell.left() + 2, top + iconHeight + 1, textWidth, cell.bottom() - top - iconHeight - 1),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, caption);
  }
}

void ButtonListWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Only the place of the release counts: pressing one button and letting go over another clicks
  // the second.
  const int index = ButtonAt(event->position().toPoint());
  if (index >= 0) m_model.PerformClick(index);
}

// ---- ColorTab ----

ColorTabWidget::ColorTabWidget(ColorTab& model, QWidget* parent) : QWidget(parent), m_model(model) { Sync(); }

void ColorTabWidget::Sync() {
  ApplyPlace(*this, m_model);
  update();
}

void ColorTabWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The shape runs 12 pixels past the right edge, more than its corner radius of 10, so the widget
  // cuts the right corners off and only the left ones look round.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 2.5, 12, -2.5), 10, 10);
  const QColor fill = ToQColor(m_model.TabColor);
  p.fillPath(shape, fill);
  p.setPen(ToQColor(ThemeColor(m_model.ColorScheme)).darker(140));
  p.drawPath(shape);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setFont(ToQFont(m_model.Font));
  // A selected tab is white: its caption is drawn in the scheme's dark colour to stay legible.
  p.setPen(m_model.Selected ? ToQColor(ThemeColor(m_model.ColorScheme)).darker(220) : ToQColor(m_model.ForeColor));
  QString caption = ToQString(m_model.Caption);
  // drawText breaks lines at line feeds, so a carriage return in a caption is turned into one.
  caption.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  p.drawText(rect().adjusted(6, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, caption);
}

void ColorTabWidget::mousePressEvent(QMouseEvent*) {
  if (m_model.MouseDown) m_model.MouseDown();
}

void ColorTabWidget::mouseReleaseEvent(QMouseEvent* event) {
  // MouseUp is called wherever the button is let go, Click only inside the tab and after MouseUp.
  // Each handler may be unset and is tested before its call.
  if (m_model.MouseUp) m_model.MouseUp();
  if (rect().contains(event->position().toPoint()) && m_model.Click) m_model.Click();
}

// ---- VertTabFrame ----

VertTabFrameWidget::VertTabFrameWidget(VertTabFrame& model, QWidget* parent) : QWidget(parent), m_model(model) {
  Sync();
}

void VertTabFrameWidget::Sync() {
  ApplyPlace(*this, m_model);
  update();
}

void VertTabFrameWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(vbWhite));
  // The line down the left side has the colour of a tab's outline in the same scheme.
  p.fillRect(QRect(0, 0, 1, height()), ToQColor(ThemeColor(m_model.ColorScheme)).darker(140));
}

// ---- NorrikStatusBar ----

StatusBarWidget::StatusBarWidget(NorrikStatusBar& model, QWidget* parent) : QWidget(parent), m_model(model) {}

void StatusBarWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(vbButtonFace));
  p.setFont(ToQFont(Tahoma()));
  p.setPen(ToQColor(vbButtonText));
  const int batteryWidth = BatteryPart().width();
  // The mode part keeps its design width and grows with its text ("Remote [Locked]" and the
  // like, in any language), with room on both sides.
  const int modeWidth = std::max(90, p.fontMetrics().horizontalAdvance(ToQString(m_model.UsageModeText)) + 16);
  // With a width of 600, a mode part of 90 and a battery part of 110, the status part covers 2 to
  // 393, the mode part 396 to 485 and the battery 488 to 597. A hidden battery has width 0, and
  // its room goes to the status part.
  const QRect status(2, 2, width() - modeWidth - batteryWidth - 8, height() - 4);
  const QRect mode(status.right() + 3, 2, modeWidth, height() - 4);
  Edge(p, status, false);
  Edge(p, mode, false);
  p.drawText(status.adjusted(5, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter, ToQString(m_model.StatusText));
  p.drawText(mode, Qt::AlignCenter, ToQString(m_model.UsageModeText));
  if (m_model.BatteryVisible) {
    const QRect battery = BatteryPart();
    Edge(p, battery, false);
    p.drawText(battery, Qt::AlignCenter, ToQString(m_model.BatteryText));
  }
}

QRect StatusBarWidget::BatteryPart() const {
  // An empty rectangle contains no point, so a release cannot hit a hidden battery and the mouse
  // handler needs no check of its own.
  if (!m_model.BatteryVisible) return QRect();
  // Its design width, grown as the mode part grows for a longer name of the power line.
  const QFontMetrics metrics(ToQFont(Tahoma()));
  const int batteryWidth = std::max(110, metrics.horizontalAdvance(ToQString(m_model.BatteryText)) + 16);
  return QRect(width() - batteryWidth - 2, 2, batteryWidth, height() - 4);
}

void StatusBarWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (BatteryPart().contains(event->position().toPoint()) && m_model.BatteryClick) m_model.BatteryClick();
}

// ---- LaunchPad ----

namespace {
constexpr int kPadTabHeight = 24;
constexpr int kPadButton = 96;
}  // namespace

LaunchPadWidget::LaunchPadWidget(LaunchPad& model, QWidget* parent) : QWidget(parent), m_model(model) { Sync(); }

void LaunchPadWidget::Sync() {
  ApplyPlace(*this, m_model);
  // One empty list for each tab first, so that the index t - 1 below exists and pictures from an
  // earlier Sync are gone.
  m_pictures.assign(static_cast<std::size_t>(m_model.TabCount()), {});
  for (LONG t = 1; t <= m_model.TabCount(); ++t)
    for (const LaunchPadButton& button : m_model.Tab(t).Buttons)
      m_pictures[static_cast<std::size_t>(t - 1)].push_back(ButtonPixmap(button.Picture));
  update();
}

void LaunchPadWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(vbButtonFace));
  p.setFont(ToQFont(Tahoma(true)));
  int x = 2;
  for (LONG t = 1; t <= m_model.TabCount(); ++t) {
    const QString caption = ToQString(m_model.Tab(t).Caption);
    // mouseReleaseEvent repeats this width, the bold font and the steps of x. Captions 50 and 90
    // pixels wide give tabs at 2 to 81 and 84 to 193.
    const int w = std::max(80, p.fontMetrics().horizontalAdvance(caption) + 20);
    const QRect tab(x, t == m_model.SelectedTab ? 0 : 3, w, kPadTabHeight);
    p.fillRect(tab, ToQColor(t == m_model.SelectedTab ? vbWhite : vbButtonFace));
    Edge(p, tab, true);
    p.setPen(ToQColor(vbButtonText));
    p.drawText(tab, Qt::AlignCenter, caption);
    x += w + 2;
  }
  // Painted after the tabs on purpose: the unselected ones sit 3 pixels lower and reach into the
  // page, which covers their lower ends.
  const QRect page(0, kPadTabHeight, width(), height() - kPadTabHeight);
  p.fillRect(page.adjusted(1, 1, -1, -1), ToQColor(vbWhite));
  Edge(p, page, false);
  // Without a valid selection, as when there are no tabs, the page stays blank and Tab() is not
  // asked for a tab that does not exist.
  if (m_model.SelectedTab < 1 || m_model.SelectedTab > m_model.TabCount()) return;
  p.setFont(ToQFont(Tahoma()));
  const auto& buttons = m_model.Tab(m_model.SelectedTab).Buttons;
  static const std::vector<QPixmap> kNoPictures;
  const std::size_t selected = static_cast<std::size_t>(m_model.SelectedTab - 1);
  // A tab added since the last Sync has no pictures yet; its buttons are drawn with captions only.
  const std::vector<QPixmap>& pictures = selected < m_pictures.size() ? m_pictures[selected] : kNoPictures;
  // At least one column even in a narrow pad, which also keeps the modulo and division below from
  // dividing by zero.
  const int perRow = std::max(1, (page.width() - 8) / kPadButton);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // Buttons fill row by row: with three in a row, index 4 is in column 1 of row 1, at x = 6 + 96
    // = 102 and y = 24 + 6 + 96 = 126.
    const QRect cell(page.left() + 6 + static_cast<int>(i % perRow) * kPadButton,
                     page.top() + 6 + static_cast<int>(i / perRow) * kPadButton, kPadButton - 6, kPadButton - 6);
    const QPixmap& icon = PictureAt(pictures, i);
    if (!icon.isNull()) p.drawPixmap(cell.center().x() - icon.width() / 2, cell.top() + 6, icon);
    p.setPen(ToQColor(m_model.Enabled ? vbButtonText : vbButtonShadow));
    // The caption starts at a fixed offset, so captions in a row line up with or without pictures.
    p.drawText(cell.adjusted(0, 44, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               ToQString(buttons[i].Caption));
  }
}

void LaunchPadWidget::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (at.y() < kPadTabHeight) {
    QFontMetrics metrics(ToQFont(Tahoma(true)));
    int x = 2;
    for (LONG t = 1; t <= m_model.TabCount(); ++t) {
      const int w = std::max(80, metrics.horizontalAdvance(ToQString(m_model.Tab(t).Caption)) + 20);
      if (at.x() >= x && at.x() < x + w) {
        m_model.SelectedTab = t;
        update();
        return;
      }
      x += w + 2;
    }
    // A release in the tab strip beside the tabs ends here and cannot reach a button.
    return;
  }
  // The page is as wide as the widget, so this gives the same number of columns as paintEvent.
  const int perRow = std::max(1, (width() - 8) / kPadButton);
  const int column = (at.x() - 6) / kPadButton, row = (at.y() - kPadTabHeight - 6) / kPadButton;
  // Left of 6 the division would still give column 0. Past the last column the number would name a
  // button of the next row: at width 400 there are 4 columns, and x = 395 gives column 4.
  if (at.x() < 6 || column >= perRow || row < 0) return;
  // Buttons are numbered from 1 across the rows: with four in a row, column 2 of row 1 is 1 * 4 +
  // 2 + 1 = 7.
  m_model.PerformClick(row * perRow + column + 1, m_model.SelectedTab);
}

}  // namespace norrik::forms
