#include "gpibtool/view/gpib_test_view.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QFrame>
#include <QGroupBox>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "platform/win32/text.h"

namespace {

int X(int dialogUnits) { return dialogUnits * 3 / 2; }
int Y(int dialogUnits) { return dialogUnits * 13 / 8; }

// The check and cross of the checks, 16 x 16, drawn here rather than shipped as files.
QPixmap MarkPixmap(bool check) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (check) {
    painter.setPen(QPen(QColor(0, 150, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
  } else {
    painter.setPen(QPen(QColor(200, 0, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    painter.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
  }
  return pixmap;
}

QString FromAnsi(const std::string& text) {
  std::u16string wide = norrik::AnsiToUtf16(text);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

}  // namespace

QIcon CGpibTestView::ApplicationIcon() {
  // A bus connector: a rounded plug with two rows of pins.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(30, 60, 120), 2));
  painter.setBrush(QColor(90, 140, 210));
  painter.drawRoundedRect(QRectF(3, 9, 26, 14), 4, 4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  for (int i = 0; i < 6; ++i) {
    painter.drawEllipse(QPointF(7.5 + 3.4 * i, 13.5), 1.2, 1.2);
    if (i < 5) painter.drawEllipse(QPointF(9.2 + 3.4 * i, 18.5), 1.2, 1.2);
  }
  return QIcon(pixmap);
}

CGpibTestView::CGpibTestView(GpibTestServices services, QWidget* parent) : QDialog(parent) {
  setWindowTitle(CGpibTestDlg::kCaption);
  setWindowIcon(ApplicationIcon());
  // The template's 8-point system font is about 11 pixels high at 96 dots per inch; the font
  // here runs wider, so one pixel less keeps every text inside its template box.
  QFont font = this->font();
  font.setPixelSize(10);
  setFont(font);
  setFixedSize(X(310), Y(192));

  auto* group = new QGroupBox("Verify your hardware and software installation", this);
  group->setGeometry(X(7), Y(7), X(296), Y(178));
  AddButton(IDC_START_TEST, "Start Test", 16, 21, 43, 14);
  AddIcon(IDC_SOFTWARE_OK, true, 17, 37);
  AddIcon(IDC_SOFTWARE_MISSING, false, 17, 38);
  // The checks' labels run wider than the template's, so that a failed check's "NOT" shows too.
  AddLabel(IDC_SOFTWARE_LABEL, "NI-488.2 Software Presence Verified", 32, 40, 200, 10);
  AddIcon(IDC_HARDWARE_OK, true, 17, 54);
  AddIcon(IDC_HARDWARE_MISSING, false, 17, 54);
  AddLabel(IDC_HARDWARE_LABEL, "GPIB Hardware Presence Verified", 31, 56, 200, 10);
  AddIcon(IDC_DEVICE_OK, true, 17, 72);
  AddIcon(IDC_DEVICE_FAILED, false, 17, 71);
  AddLabel(IDC_DEVICE_LABEL, "Test your GPIB card", 31, 72, 68, 9);
  // The result has lines of its own under the device's check, so that it never reads as the
  // check's label continued; three lines hold a failure's sentence and its status.
  AddLabel(IDC_RESULT, "Resultat du test de communication !!!", 31, 82, 265, 26)->setWordWrap(true);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(X(7), Y(111), X(294), 1);
  AddLabel(IDC_INSTRUCTIONS,
           "You can now test the communication of your card GPIB. Using another computer to send command [ *IDN? ] by "
           "GPIB. (Only the command [ *IDN? ], [ *SRE? ], [*SRE # ] can be used with this test!).",
           18, 115, 276, 27)
      ->setWordWrap(true);
  AddLabel(IDC_IN_CAPTION, "Input Queue :", 19, 146, 45, 8);
  AddLabel(IDC_IN, "--- IN ---", 20, 156, 59, 18)->setWordWrap(true);
  AddLabel(IDC_OUT_CAPTION, "Output Queue :", 87, 146, 51, 8);
  AddLabel(IDC_OUT, "--- OUT ---", 88, 156, 150, 18)->setWordWrap(true);
  AddButton(IDC_EXIT, "Exit", 244, 160, 50, 14);

  if (!services.schedule) {
    services.schedule = [this](unsigned ms, std::function<void()> step) {
      QTimer::singleShot(static_cast<int>(ms), this, std::move(step));
    };
  }
  services.postToUi = [this](std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  };
  m_presenter = std::make_unique<CGpibTestDlg>(this, std::move(services));
  connect(static_cast<QPushButton*>(Control(IDC_START_TEST)), &QPushButton::clicked, this,
          [this] { m_presenter->OnStartTest(); });
  connect(static_cast<QPushButton*>(Control(IDC_EXIT)), &QPushButton::clicked, this, [this] { m_presenter->OnExit(); });
  m_presenter->OnInitDialog();
}

CGpibTestView::~CGpibTestView() { m_presenter.reset(); }

QWidget* CGpibTestView::Control(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

QLabel* CGpibTestView::AddLabel(int id, const char* text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, this);
  label->setGeometry(X(x), Y(y), X(w), Y(h));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_controls[id] = label;
  return label;
}

QLabel* CGpibTestView::AddIcon(int id, bool check, int x, int y) {
  auto* icon = new QLabel(this);
  icon->setPixmap(MarkPixmap(check));
  icon->setGeometry(X(x), Y(y), X(20), Y(20));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_controls[id] = icon;
  return icon;
}

QPushButton* CGpibTestView::AddButton(int id, const char* text, int x, int y, int w, int h) {
  auto* button = new QPushButton(text, this);
  button->setGeometry(X(x), Y(y), X(w), Y(h));
  button->setAutoDefault(false);
  m_controls[id] = button;
  return button;
}

void CGpibTestView::ShowControl(int id, bool visible) {
  if (QWidget* control = Control(id)) control->setVisible(visible);
}

void CGpibTestView::EnableControl(int id, bool enabled) {
  if (QWidget* control = Control(id)) control->setEnabled(enabled);
}

void CGpibTestView::SetControlText(int id, const std::string& text) {
  if (auto* label = qobject_cast<QLabel*>(Control(id))) label->setText(FromAnsi(text));
}

void CGpibTestView::EndDialog(int exitCode) {
  if (m_ending) return;
  m_ending = true;
  QDialog::done(exitCode);
  QCoreApplication::exit(exitCode);
}

void CGpibTestView::reject() { m_presenter->OnClose(); }

void CGpibTestView::accept() { m_presenter->OnClose(); }

// Enter presses the button that has the focus and otherwise ends the dialog, as a dialog
// without a default button does on the original platform (Qt would ignore it).
void CGpibTestView::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (button && button->isEnabled())
      button->click();
    else
      accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Window managers give no system menu to extend, so the About item lives here.
std::unique_ptr<QMenu> CGpibTestView::BuildContextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  menu->addAction(QString(CGpibTestDlg::kAboutItem), this, [this] { ShowAbout(); });
  return menu;
}

void CGpibTestView::contextMenuEvent(QContextMenuEvent* event) { BuildContextMenu()->exec(event->globalPos()); }

int CGpibTestView::TitleBarRoom(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * 5 / 4);
  else
    font.setPixelSize(font.pixelSize() * 5 / 4);
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(title))) + kTitleBarDecorations;
}

// Sized by its title as much as by its text: a window manager cuts a title wider than the box's
// title bar, and the two short lines alone would make the box too narrow for "About Busprobe".
std::unique_ptr<QDialog> CGpibTestView::BuildAboutBox() {
  auto about = std::make_unique<QDialog>(this);
  about->setWindowTitle(QStringLiteral("About Busprobe"));
  auto* icon = new QLabel(about.get());
  icon->setPixmap(ApplicationIcon().pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  auto* name = new QLabel(QStringLiteral("Busprobe"), about.get());
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* text = new QLabel(QStringLiteral("GPIB driver test tool"), about.get());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, about.get());
  connect(buttons, &QDialogButtonBox::accepted, about.get(), &QDialog::accept);
  auto* lines = new QVBoxLayout;
  lines->addWidget(name);
  lines->addWidget(text);
  lines->addStretch();
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(12);
  row->addLayout(lines, 1);
  auto* layout = new QVBoxLayout(about.get());
  layout->addLayout(row);
  layout->addWidget(buttons);
  const QSize hint = about->sizeHint();
  about->setFixedSize(std::max(hint.width(), TitleBarRoom(about->windowTitle())), hint.height());
  return about;
}

void CGpibTestView::ShowAbout() { BuildAboutBox()->exec(); }

void CGpibTestView::RaiseAndRestore() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}
