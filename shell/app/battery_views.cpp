/*
 * Shows a battery presenter's rows and property list in a fixed-size dialog and passes clicks back
 * to it. The constructor builds every widget once; after that Refresh alone copies the presenter's
 * state into them. A click or a showing of the dialog first lets the presenter change its state
 * and then calls Refresh, since the view takes in a change only there. The presenter is held by
 * reference and must outlive the dialog.
 */
#include "shell/app/battery_views.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "platform/forms/untrapped_error.h"
#include "shell/app/view_helpers.h"

BatteryDialogView::BatteryDialogView(CBatteryDialog& presenter, QWidget* owner)
    : QDialog(owner), m_presenter(presenter) {
  setObjectName(QStringLiteral("frmBattery"));
  // CustomizeWindowHint drops the default title bar buttons, so that only the hints named here
  // remain.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(470, 250);
  // Labels translated through this helper get their text once, at construction; Refresh later
  // renews only the window title and the list's rows.
  auto tr = [&](const char16_t* text) { return Q(m_presenter.Translate(text)); };
  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(tr(u"Remaining power for each battery:"), this));
  auto* grid = new QGridLayout;
  // The index i ties a row together: panel, gauge and placeholder at i show the presenter's row i,
  // and the panel's number is i + 1.
  for (int i = 0; i < CBatteryDialog::kRows; ++i) {
    auto* panel = new QLabel(QString::number(i + 1), this);
    panel->setObjectName(QStringLiteral("epPower%1").arg(i));
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setFixedSize(28, 28);
    // A label does not paint its background by default; without this the colour that Refresh puts
    // in the palette would not show.
    panel->setAutoFillBackground(true);
    // Labels have no clicked signal, so the dialog watches panels and gauges through its event
    // filter.
    panel->installEventFilter(this);
    auto* gauge = new norrik::forms::LumetraBatteryWidget(this);
    gauge->setObjectName(QStringLiteral("ebPower%1").arg(i));
    gauge->setFixedSize(170, 28);
    gauge->installEventFilter(this);
    auto* placeholder = new QLabel(tr(u"Empty"), this);
    placeholder->setObjectName(QStringLiteral("epBatHide%1").arg(i));
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    placeholder->setFixedSize(170, 28);
    placeholder->setEnabled(false);
    grid->addWidget(panel, i, 0);
    grid->addWidget(gauge, i, 1);
    // Gauge and placeholder share one grid cell; Refresh decides which of them is visible.
    grid->addWidget(placeholder, i, 1);
    m_panels[static_cast<std::size_t>(i)] = panel;
    m_gauges[static_cast<std::size_t>(i)] = gauge;
    m_placeholders[static_cast<std::size_t>(i)] = placeholder;
  }
  left->addLayout(grid);
  left->addStretch(1);
  top->addLayout(left);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Sunken);
  top->addWidget(divider);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(tr(u"Properties"), this));
  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("lvwBatteryInfo"));
  m_list->setColumnCount(2);
  m_list->setHeaderLabels({tr(u"Property"), tr(u"Value")});
  m_list->setRootIsDecorated(false);
  m_list->header()->setSectionsClickable(false);  // the flat header
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->setColumnWidth(0, 95);
  right->addWidget(m_list);
  top->addLayout(right, 1);
  outer->addLayout(top, 1);
  outer->addWidget(SeparatorLine(this));
  auto* buttons = new QHBoxLayout;
  auto* help = new QPushButton(QStringLiteral("?"), this);
  help->setObjectName(QStringLiteral("pbHelp"));
  help->setFixedWidth(32);
  connect(help, &QPushButton::clicked, this, [this] { norrik::forms::RunGuarded([&] { m_presenter.pbHelp_Click(); }); });
  m_close = new QPushButton(tr(u"Close"), this);
  m_close->setObjectName(QStringLiteral("cmdClose"));
  connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(help);
  buttons->addStretch(1);
  buttons->addWidget(m_close);
  outer->addLayout(buttons);
  // Has to come last, as it touches the widgets of every row and the list.
  Refresh();
}

void BatteryDialogView::Refresh() {
  setWindowTitle(Q(m_presenter.caption));
  for (std::size_t i = 0; i < CBatteryDialog::kRows; ++i) {
    const CBatteryDialog::Row& row = m_presenter.rows[i];
    m_panels[i]->setVisible(row.shown);
    m_panels[i]->setEnabled(row.panelEnabled);
    // The palette is copied, changed and set again, so the panel's other colours are kept.
    QPalette palette = m_panels[i]->palette();
    palette.setColor(QPalette::Window, norrik::forms::OleColorToQColor(row.backColor, this->palette()));
    m_panels[i]->setPalette(palette);
    m_gauges[i]->setVisible(row.shown && row.gaugeShown);
    m_placeholders[i]->setVisible(row.shown && row.placeholderShown);
    // The gauge receives all its values first; Changed then tells the widget once for the row.
    auto& gauge = m_gauges[i]->Gauge();
    gauge.put_Capacity(row.capacity);
    gauge.put_ACLine(row.acLine);
    gauge.put_BackColor(row.backColor);
    m_gauges[i]->Changed();
  }
  // Clearing deletes the old items, so a repeated Refresh replaces the four rows instead of adding
  // to them.
  m_list->clear();
  for (std::size_t k = 0; k < 4; ++k)
    m_list->addTopLevelItem(new QTreeWidgetItem({Q(m_presenter.names[k]), Q(m_presenter.values[k])}));
}

// Finds the row whose panel or gauge was released and reports its zero-based index: the panel
// labelled 2 calls epPower_Click(1). A handled release is swallowed; other events go on to
// QDialog.
bool BatteryDialogView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    for (int i = 0; i < CBatteryDialog::kRows; ++i) {
      if (watched == m_panels[static_cast<std::size_t>(i)]) {
        m_presenter.epPower_Click(i);
        Refresh();
        return true;
      }
      if (watched == m_gauges[static_cast<std::size_t>(i)]) {
        m_presenter.ebPower_Click(i);
        Refresh();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void BatteryDialogView::showEvent(QShowEvent* event) {
  // Subtracting the dialog's own centre gives its top left corner. For an owner at (100, 100) of
  // 800 by 600 the centre is (499, 399); less (234, 124) for 470 by 250, the dialog goes to (265,
  // 275).
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  // The presenter reads its state anew before Refresh draws it, so each showing starts with
  // current values.
  m_presenter.UpdateBatteryDisplay();  // the dialog's activation
  Refresh();
  QDialog::showEvent(event);
}
