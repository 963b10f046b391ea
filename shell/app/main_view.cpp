/*
 * Shows the state of CMainWindow and sends the window's events back to it. StateChanged copies the
 * whole state into the widgets through Sync, which also places the window; a resize first tells
 * the presenter the new size and then shows the state again, so StateChanged has to cope with
 * being called from within itself. An event filter on the application offers function keys to the
 * presenter before the focused control gets them, and turns What's This requests into the
 * presenter's help.
 */
#include "shell/app/main_view.h"

#include <QCloseEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWhatsThis>

#include "platform/forms/maker_controls.h"
#include "platform/forms/qt/draw_plan_painter.h"
#include "platform/forms/qt/form_shots.h"
#include "platform/forms/qt/lumetra_widgets.h"
#include "platform/forms/qt/tree_view_widget.h"
#include "platform/forms/untrapped_error.h"
#include "shell/mainwindow/controls/resources.h"
#include "shell/app/dimmed_snapshot.h"
#include "shell/app/flat_progress_bar_widget.h"
#include "shell/app/module_view_widget.h"

using namespace norrik::forms;

namespace {

int Px(LONG twips) { return static_cast<int>(twips / kTwipsPerPixel); }
// Position and size are cut to whole pixels separately, so a right or lower edge can lie a pixel
// short of the one computed in twips.
QRect Rect(const ControlPlace& p) { return QRect(Px(p.Left), Px(p.Top), Px(p.Width), Px(p.Height)); }
// The dynamic property that WatchHelp writes and eventFilter reads back.
constexpr const char* kHelpProperty = "helpContextId";

// The palette alone is not enough: a plain child widget paints its window colour only with
// autoFillBackground on.
void Fill(QWidget& widget, OLE_COLOR color) {
  QPalette pal = widget.palette();
  pal.setColor(QPalette::Window, ToQColor(color));
  widget.setPalette(pal);
  widget.setAutoFillBackground(true);
}

}  // namespace

void FlatProgressBarWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The background goes first, because the plan is drawn over it; the plan is made for the
  // widget's present size at each paint.
  p.fillRect(rect(), norrik::forms::ToQColor(m_bar.BackColor()));
  norrik::forms::PaintDrawPlan(p, m_bar.Draw(width(), height()));
}

// HorzHeader1: the page's name, white and bold on the theme's strip.
class MainView::Header : public QWidget {
 public:
  Header(HorzHeader& model, QWidget* parent) : QWidget(parent), m_model(model) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const DWORD rgb = m_model.Color();
    // Color() carries red in the high byte, unlike an OLE_COLOR, so ToQColor would swap red and
    // blue. 0x336699 gives red 51, green 102 and blue 153.
    const QColor strip((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    p.fillRect(rect(), strip);
    p.fillRect(QRect(0, height() - 1, width(), 1), strip.darker(140));
    FontDesc bold;
    bold.name = u"Tahoma";
    bold.bold = true;
    bold.weight = 700;
    p.setFont(ToQFont(bold));
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, ToQString(m_model.Caption));
  }

 private:
  HorzHeader& m_model;
};

// A page: keeps its one content widget at its full size.
class MainView::PageFrame : public QWidget {
 public:
  using QWidget::QWidget;
  // The page owns its content: the old widget is deleted and the new one adopted, so a caller must
  // not pass the widget the page already holds. Null just empties the page.
  void SetContent(QWidget* content) {
    delete m_content;
    m_content = content;
    if (!content) return;
    content->setParent(this);
    // Needed because setParent leaves a widget hidden.
    content->show();
    Fit();
  }
  // The content at the page's size, also while the page is hidden (a hidden page gets no resize
  // event before it shows).
  void Fit() {
    if (m_content) m_content->setGeometry(rect());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Fit();
  }

 private:
  QWidget* m_content = nullptr;
};

MainView::MainView(CMainWindow& presenter) : m_presenter(presenter) {
  setObjectName(QStringLiteral("frmMain"));
  setMinimumSize(800, 600);
  resize(800, 600);
  FontDesc tahoma;
  tahoma.name = u"Tahoma";
  setFont(ToQFont(tahoma));

  m_sidePanel = new QWidget(this);
  m_sidePanel->setObjectName(QStringLiteral("picSideButtons"));
  // Made before the tabs, since siblings created later lie on top of earlier ones.
  m_tabFrame = new VertTabFrameWidget(presenter.VertTabFrame1, m_sidePanel);
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    m_tabs[i] = new ColorTabWidget(presenter.ectSideTab[i], m_sidePanel);
    m_tabs[i]->setObjectName(QStringLiteral("ectSideTab%1").arg(i));
  }
  m_logo = new QLabel(m_sidePanel);
  m_logo->setObjectName(QStringLiteral("imgLogo"));
  m_logo->setGeometry(480 / kTwipsPerPixel, 60 / kTwipsPerPixel, 1650 / kTwipsPerPixel, 525 / kTwipsPerPixel);
  m_logo->setAlignment(Qt::AlignCenter);
  m_help = new QPushButton(m_sidePanel);
  m_help->setObjectName(QStringLiteral("cmdHelp"));
  m_quit = new QPushButton(m_sidePanel);
  m_quit->setObjectName(QStringLiteral("cmdQuit"));
  QObject::connect(m_help, &QPushButton::clicked, this, [this] { RunGuarded([this] { m_presenter.cmdHelp_Click(); }); });
  QObject::connect(m_quit, &QPushButton::clicked, this, [this] { RunGuarded([this] { m_presenter.cmdQuit_Click(); }); });

  m_mainFrame = new QWidget(this);
  m_mainFrame->setObjectName(QStringLiteral("picMainFrame"));
  Fill(*m_mainFrame, vbButtonFace);
  m_header = new Header(presenter.HorzHeader1, m_mainFrame);
  // The nullptr marks a tab without a page; its entry in m_pages is skipped here and has to be
  // checked for null wherever the array is used.
  static const char* const kPageNames[CMainWindow::kTabs] = {"picSystemView", "picApplications", "picOffLineApps",
                                                             "picUtilities", nullptr, "picAbout"};
  for (std::size_t i = 0; i < m_pages.size(); ++i) {
    if (!kPageNames[i]) continue;
    m_pages[i] = new PageFrame(m_mainFrame);
    m_pages[i]->setObjectName(QString::fromLatin1(kPageNames[i]) + QStringLiteral("Page"));
    Fill(*m_pages[i], vbButtonFace);
  }
  // Made without a parent; SetContent gives it to its page, which then owns it.
  m_modules = new ModuleViewWidget(m_presenter.moduleView, nullptr);
  m_pages[CMainWindow::kModulesTab]->SetContent(m_modules);

  m_status = new StatusBarWidget(presenter.NorrikStatusBar1, this);
  m_status->setObjectName(QStringLiteral("NorrikStatusBar1"));
  m_hideout = new QLabel(this);  // picHideout: the dimmed snapshot while the window is being left
  m_hideout->setObjectName(QStringLiteral("picHideout"));
  m_hideout->hide();
  // On the application, the filter meets the events of every object, other windows included, so
  // eventFilter has to sort out those of this window.
  qApp->installEventFilter(this);
  StateChanged();
}

// Null for a number out of range as well as for a tab without a page.
QWidget* MainView::Page(int tab) {
  return tab >= 0 && tab < CMainWindow::kTabs ? m_pages[static_cast<std::size_t>(tab)] : nullptr;
}

void MainView::SetPageContent(int tab, QWidget* content) {
  // A refused widget is neither adopted nor deleted, so it stays with the caller.
  if (tab == CMainWindow::kModulesTab || !Page(tab)) return;  // the module view is the window's own
  m_pages[static_cast<std::size_t>(tab)]->SetContent(content);
}

// Can be called on every Sync: the context number is renewed each time, the filter installed once.
// The blank text matters, because Qt offers What's This only on widgets whose text is not empty,
// and it also marks the widget as already set up.
void MainView::WatchHelp(QWidget& widget, LONG contextId) {
  widget.setProperty(kHelpProperty, static_cast<int>(contextId));
  if (widget.whatsThis().isEmpty()) {
    widget.setWhatsThis(QStringLiteral(" "));
    widget.installEventFilter(this);
  }
}

void MainView::StateChanged() {
  // Placing the window resizes it, and a resize shows the state anew: once is enough.
  if (m_syncing) {
    // A nested call only leaves a note; the outer call does the work when its round ends.
    m_syncAgain = true;
    return;
  }
  m_syncing = true;
  // For example, Sync places the window, the resize lets the presenter compute new places, and the
  // second round shows them. The limit of two keeps sizes that never settle from looping for good.
  for (int round = 0; round < 2; ++round) {  // a second round for a resize met on the way
    m_syncAgain = false;
    Sync();
    if (!m_syncAgain) break;
  }
  m_syncing = false;
}

void MainView::Sync() {
  CMainWindow& p = m_presenter;
  setWindowTitle(ToQString(p.frame.Caption));
  Fill(*this, p.BackColor);
  Fill(*m_sidePanel, p.picSideButtonsBackColor);
  m_sidePanel->setGeometry(Rect(p.picSideButtons));
  m_tabFrame->Sync();
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    m_tabs[i]->Sync();
    WatchHelp(*m_tabs[i], p.ectSideTab[i].HelpContextID);
  }
  // The picture is loaded only when its number changes. The number is noted before loading, so a
  // picture that fails to load leaves the logo empty and is not tried again on every Sync.
  if (m_placedLogo != p.imgLogo) {
    m_placedLogo = p.imgLogo;
    m_logo->clear();
    RunGuarded([&] { m_logo->setPixmap(QPixmap::fromImage(ToQImage(LoadResPicture(p.imgLogo)))); });
  }
  m_help->setGeometry(Rect(p.cmdHelp));
  m_help->setText(ToQString(p.Translate(u"Help")));
  m_quit->setGeometry(Rect(p.cmdQuit));
  m_quit->setText(ToQString(p.Translate(u"Exit")));
  m_quit->setEnabled(p.quitEnabled);
  m_mainFrame->setGeometry(Rect(p.picMainFrame));
  m_header->setGeometry(Rect(p.HorzHeaderPlace).translated(1, 1));
  m_header->update();
  for (std::size_t i = 0; i < m_pages.size(); ++i) {
    if (!m_pages[i]) continue;
    // Hidden pages are sized as well, so a page already has its right size when its tab is chosen.
    m_pages[i]->setGeometry(Rect(p.pagePlace).translated(1, 1));
    m_pages[i]->Fit();
    m_pages[i]->setVisible(p.pageVisible[i]);
  }
  m_status->setGeometry(Rect(p.NorrikStatusBar1));
  WatchHelp(*m_status, p.NorrikStatusBar1.HelpContextID);
  m_status->Sync();
  // Acts only on the change from hidden to shown; a later Sync would otherwise take a picture of
  // the cover itself. isHidden tells whether the label was hidden by a call, even while the main
  // window is not on screen, where isVisible would be false anyway.
  if (p.picHideoutVisible && m_hideout->isHidden()) {
    // The snapshot is taken of the window as it is, before the cover shows or anything greys.
    m_hideout->setGeometry(rect());
    m_hideout->setPixmap(QPixmap::fromImage(CaptureFormDimmed(*this)));
    m_hideout->show();
    m_hideout->raise();
  } else if (!p.picHideoutVisible && !m_hideout->isHidden()) {
    m_hideout->hide();
    m_hideout->clear();
  }
  setEnabled(p.windowEnabled);
  ApplyPlacement();
  ScheduleFormPicture(*this, QStringLiteral("frmMain"));
}

void MainView::ApplyPlacement() {
  CMainWindow& p = m_presenter;
  // The instrument never gets a frame; elsewhere it goes only when the style has no bit of
  // WS_CAPTION set.
  const bool frameless = p.instrumentGeometry || !(p.frame.Style & WS_CAPTION);
  // Compared first, so that an ordinary Sync does not take the window off the screen and show it
  // again.
  if (windowFlags().testFlag(Qt::FramelessWindowHint) != frameless) {
    const bool visible = isVisible();  // changing the flags hides the window
    setWindowFlag(Qt::FramelessWindowHint, frameless);
    if (visible) show();
  }
  if (p.instrumentGeometry) {
    // On the instrument the window is put back to this place on every Sync, and the stored place
    // is not used.
    if (geometry() != QRect(0, 0, 800, 600)) setGeometry(0, 0, 800, 600);
    return;
  }
  // On a PC the stored place is applied once, when the window is first filled.
  if (m_placed || p.windowPlace.Width <= 0) return;
  // From now on a window the user has moved is left alone. A width of zero or less did not get
  // this far, so a place that arrives later is still applied.
  m_placed = true;
  // The normal place is set before maximising, so that restoring the window brings it back there.
  setGeometry(Rect(p.windowPlace));
  if (p.windowState == 2) setWindowState(Qt::WindowMaximized);
}

void MainView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The presenter must know the new size, in pixels, before StateChanged reads the places it works
  // out.
  RunGuarded([&] { m_presenter.Form_Resize(width(), height()); });
  StateChanged();
}

bool MainView::PreviewKey(QKeyEvent& event) {
  int shift = 0;
  if (event.modifiers() & Qt::ShiftModifier) shift |= 1;
  if (event.modifiers() & Qt::ControlModifier) shift |= 2;
  if (event.modifiers() & Qt::AltModifier) shift |= 4;
  int code = 0;
  // F1 to F12 become the codes 112 to 123, so F5 gives 116. Any other key keeps code 0, is not
  // offered to the presenter and goes on to the focused control.
  if (event.key() >= Qt::Key_F1 && event.key() <= Qt::Key_F12) code = 112 + (event.key() - Qt::Key_F1);
  bool used = false;
  if (code) RunGuarded([&] { used = m_presenter.Form_KeyDown(code, shift); });
  return used;
}

// True swallows the event, so a key the presenter used does not reach the control. The test for a
// widget comes before the cast, because the filter also sees objects that are not widgets.
bool MainView::eventFilter(QObject* watched, QEvent* event) {
  // The window sees its keys before the control that has the focus (a page's list included).
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this)
    return PreviewKey(static_cast<QKeyEvent&>(*event));
  if (event->type() == QEvent::WhatsThis) {
    // A widget without the property gives 0 here.
    const LONG context = watched->property(kHelpProperty).toInt();
    RunGuarded([&] { m_presenter.ShowControlHelp(context); });
    // One request answers the help mode: left unaccepted, the mode ends when the finger lifts,
    // so the next touch acts again (a touch user has no Esc key to leave it).
    event->ignore();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainView::EnterWhatsThisMode() { QWhatsThis::enterWhatsThisMode(); }

WindowPlacement MainView::Placement() {
  // A maximised or minimised window reports the place it would be restored to, not the one it
  // fills now. Minimised is tested first in the state, so a window that is both counts as 1.
  const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  const LONG state = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  return {normal.left(), normal.top(), normal.width(), normal.height(), state};
}

std::pair<int, int> MainView::ScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {800, 600};
  const QRect area = screen->availableGeometry();
  // The far edges of the usable area counted from the screen's origin, not its width and height:
  // with a 40-pixel bar at the left of a 1920-pixel screen the width is still 1920. The + 1 is
  // there because QRect::right() is the last pixel inside.
  return {area.right() + 1, area.bottom() + 1};
}

void MainView::Show() {
  show();
  StateChanged();
}

void MainView::BringToFront() {
  // raise changes only the stacking order; activateWindow asks for the keyboard as well.
  raise();
  activateWindow();
}

void MainView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ScheduleFormPicture(*this, QStringLiteral("frmMain"));
}

void MainView::closeEvent(QCloseEvent* event) {
  // Starts as true, so the window still closes if the guarded call ends before giving an answer.
  bool allow = true;
  RunGuarded([&] { allow = m_presenter.Form_QueryUnload(false); });
  if (allow) event->accept();
  else event->ignore();
}
