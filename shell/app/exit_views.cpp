/*
 * Draws the exit dialog and the idle window and forwards what the user does to their presenters.
 * Both views work in one direction: an action calls the presenter, and StateChanged copies the
 * presenter's state into the widgets. The exit dialog also widens itself to fit translated texts
 * and tells a hide by the presenter from a close by the user. The idle window refuses to be closed
 * and leaves only when code hides it.
 */
#include "shell/app/exit_views.h"

#include <algorithm>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "platform/forms/qt/form_shots.h"
#include "platform/forms/untrapped_error.h"
#include "shell/app/view_helpers.h"

namespace {

// The idle window's pictures: the unit asleep (a moon), waking (a sun), and the button that
// wakes it.
QPixmap NorrikPicture(bool awake) {
  QPixmap picture(48, 48);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  if (awake) {
    p.setBrush(QColor(250, 200, 40));
    p.setPen(QPen(QColor(250, 200, 40), 3));
    // Eight rays, 45 degrees apart. Each is drawn from the same vertical line after moving the
    // origin to the centre; save and restore keep the rotations from adding up.
    for (int i = 0; i < 8; ++i) {
      p.save();
      p.translate(24, 24);
      p.rotate(45.0 * i);
      p.drawLine(0, 14, 0, 21);
      p.restore();
    }
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(24, 24), 11, 11);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(58, 110, 165));
    p.drawEllipse(QPointF(24, 24), 22, 22);
    QPainterPath moon;
    moon.addEllipse(QPointF(24, 24), 13, 13);
    QPainterPath bite;
    bite.addEllipse(QPointF(31, 19), 11, 11);
    p.setBrush(QColor(240, 240, 210));
    // The crescent is the disc minus a smaller disc shifted up and to the right.
    p.drawPath(moon.subtracted(bite));
  }
  return picture;
}

QPixmap WakeButtonPicture() {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 130, 60), 3, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
  // starts at 120 degrees and runs 300, ending at 60, which leaves a gap at the top for the
  // upright stroke.
  p.drawArc(QRectF(6, 7, 20, 20), 120 * 16, 300 * 16);
  p.drawLine(QPointF(16, 4), QPointF(16, 15));
  return picture;
}

}  // namespace

ExitDialogView::ExitDialogView(CExitDialog& presenter) : m_presenter(presenter) {
  setObjectName(QStringLiteral("frmExit"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(kDesignWidth, kDesignHeight);
  setModal(true);
  m_label = new QLabel(this);
  QFont bold = m_label->font();
  bold.setBold(true);
  m_label->setFont(bold);
  m_label->setGeometry(16, 12, 317, 22);
  for (int i = 0; i < 3; ++i) {
    m_options[i] = new QRadioButton(this);
    m_options[i]->setGeometry(32, 44 + 30 * i, 300, 24);
    // The clicked signal comes from a user's action and not from setChecked, so StateChanged can
    // set the options without calling Select in return.
    QObject::connect(m_options[i], &QRadioButton::clicked, this,
                     [this, i] { norrik::forms::RunGuarded([&] { m_presenter.optQuit.Select(i); }); });
  }
  for (int i = 0; i < 2; ++i) {
    m_buttons[i] = new QPushButton(this);
    m_buttons[i]->setGeometry(i == 0 ? 150 : 246, 154, 88, 30);
    QObject::connect(m_buttons[i], &QPushButton::clicked, this,
                     [this, i] { norrik::forms::RunGuarded([&] { m_presenter.cmdQuit_Click(i); }); });
  }
  m_buttons[0]->setDefault(true);
  m_help = new QPushButton(QStringLiteral("?"), this);
  m_help->setGeometry(16, 154, 30, 30);
  QObject::connect(m_help, &QPushButton::clicked, this,
                   [this] { norrik::forms::RunGuarded([&] { m_presenter.pbHelp_Click(); }); });
  // Centred here because FitTexts centres again only when the width changes.
  Centre(*this);
  StateChanged();
  // The answer is a click on the OK button, so it takes the same path as a user's click.
  norrik::forms::AnswerUnattended(*this, [this] { m_buttons[0]->click(); });
}

void ExitDialogView::StateChanged() {
  const auto& t = m_presenter.IvTranslator1;
  setWindowTitle(Q(t.Translate(u"Exit Wrenchbay 6")));
  m_label->setText(Q(t.Translate(u"What do you want the computer to do?")));
  for (int i = 0; i < 3; ++i) {
    m_options[i]->setText(Q(t.Translate(m_presenter.optQuit.Caption(i))));
    m_options[i]->setEnabled(m_presenter.optQuit.Enabled(i));
    // The three buttons share a parent and exclude each other. Checking the chosen one clears the
    // previous one; unchecking the one that is still checked has no effect by itself.
    m_options[i]->setChecked(m_presenter.optQuit.Value(i));
  }
  m_buttons[0]->setText(Q(t.Translate(u"OK")));
  m_buttons[1]->setText(Q(t.Translate(u"Cancel")));
  // Must follow the texts above, since it measures them.
  FitTexts();
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmExit"));
}

// Starts from the design width on every call, so the dialog also shrinks again when shorter texts
// replace long ones. An option that asks for 400 pixels needs 444: 32 on its left and 12 on its
// right.
void ExitDialogView::FitTexts() {
  // The dialog keeps its design size and grows, never beyond the screen, when a language's
  // texts are longer than the design's.
  int width = std::max(kDesignWidth, 32 + m_label->sizeHint().width());
  // The options start at 32 and keep 12 pixels from the right edge.
  for (QRadioButton* option : m_options) width = std::max(width, 44 + option->sizeHint().width());
  width = std::min(width, 800);
  for (QRadioButton* option : m_options) option->resize(width - 44, option->height());
  m_label->resize(width - 32, m_label->height());
  // The buttons keep their distance from the right edge. At a width of 349 they stand at 150 and
  // 246, as in the constructor; at 444 they move to 245 and 341.
  for (int i = 0; i < 2; ++i) m_buttons[i]->move(width - (i == 0 ? 199 : 103), m_buttons[i]->y());
  if (this->width() != width) {
    setFixedSize(width, kDesignHeight);
    Centre(*this);
  }
}

// The flag is up while done() runs, so a close event that arrives during it does not reach
// Form_QueryUnload. The result is Rejected on every hide, so it cannot tell OK from Cancel.
void ExitDialogView::Hide() {
  m_hiding = true;
  done(QDialog::Rejected);
  m_hiding = false;
}

void ExitDialogView::keyPressEvent(QKeyEvent* event) {
  norrik::forms::RunGuarded([&] {
    if (event->key() == Qt::Key_F1) m_presenter.Form_KeyDown(vbKeyF1, ShiftBits(event->modifiers()));
  });
  // QDialog would answer Esc by rejecting the dialog; returning here leaves close() and closeEvent
  // as the one path. F1 goes to the presenter and still continues to QDialog.
  if (event->key() == Qt::Key_Escape) {
    // The dialog has no Cancel key of its own: Esc closes it as its close box does.
    close();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ExitDialogView::closeEvent(QCloseEvent* event) {
  // The close box; a hide asked by the presenter is no close of the user's.
  if (!m_hiding) norrik::forms::RunGuarded([&] { m_presenter.Form_QueryUnload(); });
  // The close is accepted either way; Form_QueryUnload is told of it and gives no answer that
  // could stop it.
  event->accept();
}

void ExitDialogView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmExit"));
}

SleepView::SleepView(CSleepWindow& presenter) : m_presenter(presenter) {
  setObjectName(QStringLiteral("frmSleep"));
  // No close button is asked for, which matches closeEvent below.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setFixedSize(300, 94);
  m_imgNorrik = new QLabel(this);
  m_imgNorrik->setGeometry(10, 10, 48, 48);
  m_label = new QLabel(this);
  m_label->setGeometry(68, 12, 186, 36);
  m_label->setWordWrap(true);
  m_bar = new FlatProgressBarWidget(this);
  m_bar->setGeometry(68, 60, 186, 14);
  m_imgSleep = new QLabel(this);
  m_imgSleep->setPixmap(WakeButtonPicture());
  m_imgSleep->setGeometry(260, 10, 32, 32);
  m_imgSleep->setCursor(Qt::PointingHandCursor);
  m_imgSleep->installEventFilter(this);
  Centre(*this);
  StateChanged();
}

void SleepView::ShowTopmost() {
  // Topmost is a request to the window manager (the flag is set above); it may not honour it.
  show();
  raise();
  // Copies the state again, so the window does not come up with texts or pictures from an earlier
  // showing.
  StateChanged();
}

void SleepView::StateChanged() {
  setWindowTitle(Q(m_presenter.IvTranslator1.Translate(u"Idle Mode")));
  m_imgNorrik->setPixmap(NorrikPicture(m_presenter.imgNorrikAwake));
  m_label->setText(Q(m_presenter.lblSleep));
  m_bar->SetState(m_presenter.bar);
  m_imgSleep->setVisible(m_presenter.imgSleepVisible);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmSleep"));
}

bool SleepView::eventFilter(QObject* watched, QEvent* event) {
  // The label has no clicked signal, so the release is caught here. It is not swallowed: the event
  // still goes on to the label.
  if (watched == m_imgSleep && event->type() == QEvent::MouseButtonRelease)
    norrik::forms::RunGuarded([&] { m_presenter.imgSleep_Click(); });
  return QWidget::eventFilter(watched, event);
}

void SleepView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmSleep"));
}

// Ignoring the event keeps the window open when the window manager or a key asks it to close; a
// hide from code still works.
void SleepView::closeEvent(QCloseEvent* event) { event->ignore(); }
