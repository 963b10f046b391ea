/*
 * Shows the module view page by copying the state of CModuleView into Qt widgets and sending
 * clicks and size changes back to it. Sync is the one path from presenter to screen: the
 * constructor runs it once, and after that the presenter's OnChanged calls it. A resize goes the
 * other way, telling the presenter the new page size so that it can lay out its controls again.
 * The presenter places its controls in twips while Qt works in pixels, so each place is converted
 * on the way. The presenter must outlive the widget, whose destructor still writes to it.
 */
#include "shell/app/module_view_widget.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/forms/qt/draw_plan_painter.h"
#include "platform/forms/untrapped_error.h"

using namespace norrik::forms;

namespace {

// Fractions of a pixel are dropped toward zero, so a size below one pixel becomes 0.
int Px(LONG twips) { return static_cast<int>(twips / kTwipsPerPixel); }

QRect Rect(const ControlPlace& p) { return QRect(Px(p.Left), Px(p.Top), Px(p.Width), Px(p.Height)); }


}  // namespace

// picModules: the slot picture in a sunken 2-pixel border, with the yellow selection frame.
class ModuleViewWidget::Picture : public QWidget {
 public:
  Picture(CModuleView& view, QWidget* parent) : QWidget(parent), m_view(view) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(vbButtonFace));
    p.setPen(ToQColor(vbButtonShadow));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(ToQColor(vb3DDKShadow));
    p.drawRect(rect().adjusted(1, 1, -2, -2));
    // The origin moves inside the two border lines, so the plan and the selection frame share
    // coordinates that start at the inner corner, and the clip keeps the plan off the border.
    p.translate(2, 2);
    p.setClipRect(QRect(0, 0, width() - 4, height() - 4));
    DrawPlan plan;
    RunGuarded([&] { plan = m_view.PaintModulesInSystem(); });
    PaintDrawPlan(p, plan);
    const ControlPlace& frame = m_view.shpModuleSelection;
    if (frame.Visible) {
      QPen pen(ToQColor(vbYellow));
      pen.setWidth(3);
      pen.setJoinStyle(Qt::MiterJoin);
      p.setPen(pen);
      // A 3-pixel pen spreads one pixel to each side of its line, so the rectangle is drawn in by
      // that much. A frame at 10 with width 60 has its lines at 11 and 68 and covers pixels 10 to
      // 69.
      p.drawRect(QRect(Px(frame.Left) + 1, Px(frame.Top) + 1, Px(frame.Width) - 3, Px(frame.Height) - 3));
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!isEnabled()) return;
    // Takes off the border offset used in painting: a release at pixel (12, 7) reaches the
    // presenter as (10, 5), in twips.
    const QPoint at = event->position().toPoint() - QPoint(2, 2);
    RunGuarded([&] { m_view.picModules_MouseUp(1, 0, at.x() * kTwipsPerPixel, at.y() * kTwipsPerPixel); });
  }

 private:
  CModuleView& m_view;
};

ModuleViewWidget::ModuleViewWidget(CModuleView& view, QWidget* parent) : QWidget(parent), m_view(view) {
  setObjectName(QStringLiteral("picSystemView"));
  m_picture = new Picture(view, this);
  for (std::size_t i = 0; i < m_descriptors.size(); ++i) m_descriptors[i] = new ModuleDescriptorWidget(view.mdDescr[i], this);
  QFont bold = font();
  bold.setBold(true);
  m_unitFrame = new QGroupBox(this);
  m_unitFrame->setFont(bold);
  for (std::size_t i = 0; i < 2; ++i) {
    m_unitButtons[i] = new ToggleButtonWidget(view.cmdUnitSel[i], m_unitFrame);
    // Children inherit the bold font of the group box, so it is switched off again for each
    // button.
    QFont plain = m_unitButtons[i]->font();
    plain.setBold(false);
    m_unitButtons[i]->setFont(plain);
  }
  m_appsFrame = new QGroupBox(this);
  m_appsFrame->setFont(bold);
  m_list = new ButtonListWidget(view.ButtonList1, m_appsFrame);
  m_moreInfo = new QPushButton(m_appsFrame);
  connect(m_moreInfo, &QPushButton::clicked, this, [this] {
    if (m_view.pbMoreInfo_Click) m_view.pbMoreInfo_Click();
  });
  QFont plain = m_moreInfo->font();
  plain.setBold(false);
  m_moreInfo->setFont(plain);
  m_noModulesInSystem = new QLabel(this);
  m_noModules = new QLabel(this);
  m_noModules->setAlignment(Qt::AlignCenter);
  m_noModuleSelected = new QLabel(this);
  m_noModuleSelected->setAlignment(Qt::AlignCenter);
  m_noModuleSelected->setWordWrap(true);
  // Set only after all children exist, because Sync uses every pointer without a check.
  m_view.OnChanged = [this] { Sync(); };
  Sync();
}

// The hook captures this widget, so it must not stay behind in the presenter.
ModuleViewWidget::~ModuleViewWidget() { m_view.OnChanged = nullptr; }

void ModuleViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The page size is passed in pixels, and before the handler, which takes no arguments.
  m_view.pageWidth = width();
  m_view.pageHeight = height();
  RunGuarded([&] { m_view.picSystemView_Resize(); });
}

void ModuleViewWidget::Sync() {
  // A change raised while the copying runs returns here, which stops Sync from calling itself
  // without end.
  if (m_syncing) return;
  m_syncing = true;
  m_picture->setGeometry(Rect(m_view.picModules));
  m_picture->setVisible(m_view.picModules.Visible);
  m_picture->setEnabled(m_view.picModules.Enabled);
  m_picture->update();
  for (std::size_t i = 0; i < m_descriptors.size(); ++i) {
    const ControlPlace& place = m_view.mdDescrPlace[i];
    m_descriptors[i]->setGeometry(Rect(place));
    m_descriptors[i]->setVisible(place.Visible);
    m_descriptors[i]->update();
  }
  m_unitFrame->setGeometry(Rect(m_view.fraUnitSelector));
  // The presenter keeps captions untranslated, so a new language shows at the next Sync.
  m_unitFrame->setTitle(ToQString(m_view.Translate(m_view.fraUnitSelector.Caption)));
  m_unitFrame->setVisible(m_view.fraUnitSelector.Visible);
  for (auto* button : m_unitButtons) button->Sync();
  m_appsFrame->setGeometry(Rect(m_view.fraModuleCtrl));
  m_appsFrame->setTitle(ToQString(m_view.Translate(m_view.fraModuleCtrl.Caption)));
  m_appsFrame->setVisible(m_view.fraModuleCtrl.Visible);
  m_list->Sync();
  m_moreInfo->setGeometry(Rect(m_view.pbMoreInfo));
  m_moreInfo->setText(ToQString(m_view.Translate(m_view.pbMoreInfo.Caption)));
  m_moreInfo->setEnabled(m_view.pbMoreInfo.Enabled);
  // The first and third labels give way to the applications frame; lblNoModules follows its own
  // Visible alone.
  const struct {
    QLabel* label;
    const LabelControl* control;
  } labels[] = {{m_noModulesInSystem, &m_view.lblNoModulesInSystem},
                {m_noModules, &m_view.lblNoModules},
                {m_noModuleSelected, &m_view.lblNoModuleSelectedMsg}};
  for (const auto& l : labels) {
    l.label->setGeometry(Rect(*l.control));
    l.label->setText(ToQString(m_view.Translate(l.control->Caption)));
    // A label under the shown frame would only be covered by it.
    l.label->setVisible(l.control->Visible && !(l.control != &m_view.lblNoModules && m_view.fraModuleCtrl.Visible));
  }
  m_syncing = false;
}
