/*
 * Draws the main window in Qt from the presenter's public state and passes clicks and the close
 * request back to it. The constructor makes the widgets once; StateChanged then copies the whole
 * state into them, so it can be called after any change. No application state is kept here: what
 * is shown comes from the presenter, and the only thing remembered is what the widgets themselves
 * hold, such as whether the cover is already up.
 */
#include "shell/mainwindow/main_view.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/forms/qt/draw_plan_painter.h"
#include "platform/forms/maker_controls.h"
#include "platform/forms/qt/form_shots.h"
#include "platform/forms/untrapped_error.h"
#include "shell/mainwindow/dimmed_snapshot.h"
#include "shell/mainwindow/module_view_widget.h"
#include "shell/mainwindow/flat_progress_bar_widget.h"

namespace {
QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

// The background is filled first, since the bar's draw plan is painted over it.
void FlatProgressBarWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), norrik::forms::ToQColor(m_bar.BackColor()));
  norrik::forms::PaintDrawPlan(p, m_bar.Draw(width(), height()));
}

MainView::MainView(CMainWindow& presenter) : m_presenter(presenter) {
  setObjectName(QStringLiteral("frmMain"));
  resize(800, 600);
  auto* layout = new QVBoxLayout(this);
  m_header = new QWidget(this);
  m_header->setFixedHeight(8);
  m_header->setAutoFillBackground(true);
  layout->addWidget(m_header);
  m_title = new QLabel(this);
  QFont big = m_title->font();
  big.setPointSize(20);
  big.setBold(true);
  m_title->setFont(big);
  layout->addWidget(m_title);
  m_title->hide();  // the module view takes the room
  m_modules = new ModuleViewWidget(m_presenter.moduleView, this);
  layout->addWidget(m_modules, 1);
  // Kept out of the layout so that it can lie over the other widgets; StateChanged gives it its
  // size when it is shown.
  m_hideout = new QLabel(this);  // picHideout: the dimmed snapshot while the window is being left
  m_hideout->hide();
  auto* bottom = new QHBoxLayout;
  m_status = new QLabel(this);
  m_battery = new QLabel(this);
  m_quit = new QPushButton(this);
  m_settings = new QPushButton(this);
  bottom->addWidget(m_status, 1);
  m_usageMode = new QLabel(this);
  m_usageMode->setObjectName(QStringLiteral("usageMode"));
  bottom->addWidget(m_usageMode);
  bottom->addWidget(m_battery);
  m_passwords = new QPushButton(this);
  bottom->addWidget(m_passwords);
  // Clicks go through RunGuarded because Qt does not support exceptions leaving a slot.
  QObject::connect(m_passwords, &QPushButton::clicked, this,
                   [this] { norrik::forms::RunGuarded([this] { m_presenter.pbPasswords_Click(); }); });
  bottom->addWidget(m_settings);
  bottom->addWidget(m_quit);
  QObject::connect(m_settings, &QPushButton::clicked, this,
                   [this] { norrik::forms::RunGuarded([this] { m_presenter.cmdSettings_Click(); }); });
  layout->addLayout(bottom);
  QObject::connect(m_quit, &QPushButton::clicked, this,
                   [this] { norrik::forms::RunGuarded([this] { m_presenter.cmdQuit_Click(); }); });
  // Comes last, as it writes to the widgets made above.
  StateChanged();
}

void MainView::StateChanged() {
  setWindowTitle(Q(m_presenter.frame.Caption));
  m_title->setText(QStringLiteral("Wrenchbay 6"));
  m_status->setText(Q(m_presenter.statusText));
  m_usageMode->setText(Q(m_presenter.usageModeText));
  m_battery->setVisible(m_presenter.batteryVisible);
  m_battery->setText(Q(m_presenter.batteryText));
  m_quit->setText(Q(m_presenter.Translate(u"Exit")));
  m_quit->setEnabled(m_presenter.quitEnabled);
  m_passwords->setText(Q(m_presenter.Translate(u"Passwords")));
  m_settings->setText(Q(m_presenter.Translate(u"Settings")));
  {
    // The colour is read as 0xRRGGBB: 0x123456 gives red 18, green 52, blue 86.
    const DWORD rgb = norrik::forms::kThemeColors[static_cast<std::size_t>(m_presenter.themeColor)];
    QPalette pal = m_header->palette();
    pal.setColor(QPalette::Window, QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    m_header->setPalette(pal);
  }
  // Acts only on the change from hidden to shown, so repeated calls do not photograph the cover
  // itself. isHidden is used because isVisible is also false while the window is not yet on
  // screen.
  if (m_presenter.picHideoutVisible && m_hideout->isHidden()) {
    // The snapshot is taken of the window as it is, before the cover shows or anything greys.
    m_hideout->setGeometry(rect());
    m_hideout->setPixmap(QPixmap::fromImage(CaptureFormDimmed(*this)));
    m_hideout->show();
    m_hideout->raise();
  } else if (!m_presenter.picHideoutVisible && !m_hideout->isHidden()) {
    m_hideout->hide();
    m_hideout->clear();
  }
  setEnabled(m_presenter.windowEnabled);
  const bool frameless = m_presenter.instrumentGeometry || !(m_presenter.frame.Style & WS_CAPTION);
  // Compared first because setting the flag hides the window, which would make it flicker at every
  // state change.
  if (windowFlags().testFlag(Qt::FramelessWindowHint) != frameless) {
    const bool visible = isVisible();  // changing the flags hides the window
    setWindowFlag(Qt::FramelessWindowHint, frameless);
    if (visible) show();
  }
  // Fixes the window at the top left of the screen at 800 by 600 on each call, undoing any move or
  // resize.
  if (m_presenter.instrumentGeometry) setGeometry(0, 0, 800, 600);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmMain"));
}

// StateChanged runs again after the window is shown, so the display matches the presenter at that
// moment.
void MainView::Show() {
  show();
  StateChanged();
}

void MainView::BringToFront() {
  raise();
  activateWindow();
}

void MainView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmMain"));
}

void MainView::closeEvent(QCloseEvent* event) {
  // The window closes unless the presenter answers false.
  bool allow = true;
  norrik::forms::RunGuarded([&] { allow = m_presenter.Form_QueryUnload(false); });
  if (allow) event->accept();
  else event->ignore();
}
