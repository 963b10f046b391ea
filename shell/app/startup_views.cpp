/*
 * Provides the windows around the shell's start and its notices: a splash screen with a login box,
 * a full-screen cover, an error dialog, message boxes and a temperature warning. The splash sends
 * clicks, typing and timer ticks to its presenter, and StateChanged copies the presenter's state
 * back to the widgets. The other windows have no presenter; their content is fixed when they are
 * built. ShellTranslator and SetPasswordMask are helpers, and the windows schedule a picture of
 * themselves under a form name when they are shown.
 */
#include "shell/app/startup_views.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/forms/qt/form_shots.h"
#include "platform/forms/untrapped_error.h"
#include "shell/app/view_helpers.h"

namespace {

const QColor kShellBlue(58, 110, 165);

}  // namespace

SplashView::SplashView(CSplash& presenter) : m_presenter(presenter) {
  setObjectName(QStringLiteral("frmSplash"));
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
  setFixedSize(800, 600);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kShellBlue);
  // Labels draw their text in this role, so they are white on the blue background.
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);

  auto* title = new QLabel(QStringLiteral("Wrenchbay 6"), this);
  QFont big = title->font();
  big.setPointSize(36);
  big.setBold(true);
  title->setFont(big);
  title->setGeometry(60, 120, 680, 80);
  m_startingUp = new QLabel(this);
  m_startingUp->setGeometry(60, 480, 680, 24);
  m_bar = new FlatProgressBarWidget(this);
  m_bar->setGeometry(60, 510, 680, 16);
  // The frame is created before the label, the field and the buttons because later siblings are
  // stacked above earlier ones. Created last, it would lie over them and take their clicks.
  m_frame = new QWidget(this);
  m_frame->setGeometry(200, 300, 400, 130);
  m_frame->setStyleSheet(QStringLiteral("border: 1px solid white"));
  m_lblID = new QLabel(this);
  m_lblID->setGeometry(220, 315, 120, 24);
  m_txtID = new QLineEdit(this);
  SetPasswordMask(*m_txtID, u'*');
  m_txtID->setGeometry(340, 315, 240, 26);
  m_txtID->installEventFilter(this);  // its Click: the on-screen keyboard
  // Button 0 is the guest login on the left and button 1 is OK on the right. The same index goes
  // to pbLogin_Click and selects the entry in pbLoginEnabled.
  for (int i = 0; i < 2; ++i) {
    m_login[i] = new QPushButton(this);
    m_login[i]->setGeometry(i == 0 ? 220 : 440, 370, 140, 34);
    QObject::connect(m_login[i], &QPushButton::clicked, this,
                     [this, i] { norrik::forms::RunGuarded([&] { m_presenter.pbLogin_Click(i); }); });
  }
  // textEdited reports only the user's typing. With textChanged, the setText in StateChanged would
  // come back as a change made by the user.
  QObject::connect(m_txtID, &QLineEdit::textEdited, this, [this](const QString& text) {
    norrik::forms::RunGuarded([&] { m_presenter.txtID_Change(U(text)); });
  });
  // Enter is passed on as character 13, the carriage return.
  QObject::connect(m_txtID, &QLineEdit::returnPressed, this,
                   [this] { norrik::forms::RunGuarded([&] { m_presenter.txtID_KeyPress(13); }); });
  m_timer.setSingleShot(false);
  QObject::connect(&m_timer, &QTimer::timeout, this,
                   [this] { norrik::forms::RunGuarded([&] { m_presenter.tmrStart_Timer(); }); });
  Centre(*this);
  // Comes last because StateChanged uses the child widgets without null tests.
  StateChanged();
}

void SplashView::Show() {
  show();
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmSplash"));
}

void SplashView::StateChanged() {
  const auto& t = m_presenter.IvTranslator1;
  m_startingUp->setText(Q(t.Translate(u"Starting up...")));
  m_startingUp->setVisible(m_presenter.lblStartingUpVisible);
  m_bar->SetState(m_presenter.bar);
  // The widgets have different types, so the casts give the list a single element type. All five
  // parts of the login box appear and disappear together.
  for (QWidget* w : {static_cast<QWidget*>(m_lblID), static_cast<QWidget*>(m_txtID),
                     static_cast<QWidget*>(m_login[0]), static_cast<QWidget*>(m_login[1]), m_frame})
    w->setVisible(m_presenter.loginBoxVisible);
  m_lblID->setText(Q(t.Translate(u"Password:")));
  // The text is set only when it differs, since setText moves the cursor to the end. Someone
  // typing in the middle of the password would otherwise lose their place after each key.
  if (U(m_txtID->text()) != m_presenter.txtID) m_txtID->setText(Q(m_presenter.txtID));
  m_login[0]->setText(Q(t.Translate(u"Log in as Guest")));
  m_login[1]->setText(Q(t.Translate(u"OK")));
  for (int i = 0; i < 2; ++i) m_login[i]->setEnabled(m_presenter.pbLoginEnabled[i]);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmSplash"));
}

bool SplashView::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the event before the field does, and so also while the field is disabled,
  // hence the isEnabled test. The event is not consumed, so the field still handles the click
  // itself.
  if (watched == m_txtID && event->type() == QEvent::MouseButtonRelease && m_txtID->isEnabled())
    norrik::forms::RunGuarded([&] { m_presenter.txtID_Click(); });
  return QWidget::eventFilter(watched, event);
}

void SplashView::SetTimerEnabled(bool enabled, int intervalMs) {
  // Starting a running timer restarts it, so a repeated call with enabled set begins a full new
  // interval.
  if (enabled) m_timer.start(intervalMs);
  else m_timer.stop();
}

void SplashView::FocusPassword() {
  if (m_txtID->isVisible()) m_txtID->setFocus();
}

void SplashView::BringToFront() {
  raise();
  activateWindow();
}

HideWindowsView::HideWindowsView() {
  setObjectName(QStringLiteral("frmHideWindows"));
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kShellBlue);
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  auto* layout = new QVBoxLayout(this);
  auto* logo = new QLabel(QStringLiteral("Lumetra"), this);  // imgLogo
  QFont big = logo->font();
  big.setPointSize(28);
  big.setBold(true);
  logo->setFont(big);
  layout->addWidget(logo, 0, Qt::AlignCenter);
  setCursor(Qt::WaitCursor);
}

void HideWindowsView::showEvent(QShowEvent* event) {
  // The size is taken at each show, not in the constructor, so a changed screen resolution is
  // picked up. Without a primary screen the geometry stays as it was.
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->geometry());
  QWidget::showEvent(event);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmHideWindows"));
}

// The description and source are only stored in the object; the dialog's text is fixed and does
// not show them.
ErrorTrapDialog::ErrorTrapDialog(const std::u16string& description, const std::u16string& source)
    : ErrorDescr(description), ErrorSource(source) {
  setObjectName(QStringLiteral("frmErrorTrap"));
  setWindowTitle(QStringLiteral("Error Logging System"));
  setFixedSize(441, 174);
  auto* layout = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  auto* lblError = new QLabel(QStringLiteral("An error occured."), this);
  QFont bold = lblError->font();
  bold.setBold(true);
  lblError->setFont(bold);
  layout->addWidget(lblError, 0, 1);
  auto* first = new QLabel(
      QStringLiteral("There is a problem with the system. To solve the problem, first restart the "
                     "complete system. If this does not solve the problem, please contact Lumetra."),
      this);
  first->setWordWrap(true);
  layout->addWidget(first, 1, 1);
  auto* second = new QLabel(
      QStringLiteral("On a Norrik-Q7, you can restart the system by holding the power button for at "
                     "least 5 seconds. On a PC, just go to Start menu and select \"Shut Down\", then "
                     "\"Restart\"."),
      this);
  second->setWordWrap(true);
  layout->addWidget(second, 2, 1);
  auto* close = new QPushButton(QStringLiteral("Exit"), this);
  close->setDefault(true);
  layout->addWidget(close, 3, 1, Qt::AlignRight);
  QObject::connect(close, &QPushButton::clicked, this, &QDialog::accept);
  Centre(*this);
  norrik::forms::AnswerUnattended(*this, [this] { accept(); });
}

void ErrorTrapDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The error may come up while a wait cursor is set for the whole application. This removes one
  // level of it so that the dialog has a normal pointer, and does nothing if none is set.
  QApplication::restoreOverrideCursor();
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmErrorTrap"));
}

// The dictionary is loaded before the language is chosen. If Load throws, SetLanguage is skipped.
norrik::forms::Translator ShellTranslator(const std::u16string& dictionaryPath, LONG language) {
  norrik::forms::Translator translator;
  norrik::forms::RunGuarded([&] {
    translator.Dict().Load(dictionaryPath);
    translator.SetLanguage(language);
  });
  return translator;
}

void SetPasswordMask(QLineEdit& edit, char16_t mask) {
  edit.setEchoMode(QLineEdit::Password);
  // The style property takes the character's numeric code, so '*' is written as 42. The conversion
  // to int makes arg insert the number and not the character. The property has an effect only in a
  // masking echo mode such as the one set above.
  edit.setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1 }").arg(int{mask}));
}

namespace {

void ShowMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok);
  box.setObjectName(QStringLiteral("frmMessageBox"));
  // This and the timer are set up before exec, which blocks until the box is closed. Capturing the
  // local box by reference works because it lives until exec has returned.
  norrik::forms::AnswerUnattended(box, [&box] { box.accept(); });
  // A delay of 0 postpones the picture until exec's event loop runs, when the box is on screen.
  // Called directly, it would be scheduled for a box not yet shown.
  QTimer::singleShot(0, &box, [&box] { norrik::forms::ScheduleFormPicture(box, QStringLiteral("MessageBox")); });
  box.exec();
}

}  // namespace

void ShowExclamationBox(const QString& caption, const QString& text) {
  ShowMessageBox(QMessageBox::Warning, caption, text);
}

void ShowInformationBox(const QString& caption, const QString& text) {
  ShowMessageBox(QMessageBox::Information, caption, text);
}

TempWarningView::TempWarningView(const std::u16string& dictionaryPath, LONG language) {
  setObjectName(QStringLiteral("frmTempWarning"));
  // The window deletes itself when closed, so it must be created with new, and callers must not
  // use their pointer after that.
  setAttribute(Qt::WA_DeleteOnClose);
  const norrik::forms::Translator translator = ShellTranslator(dictionaryPath, language);
  auto t = [&](const char16_t* text) { return Q(translator.Translate(text)); };
  setWindowTitle(t(u"Temperature Warning"));
  auto* layout = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  auto* warning = new QLabel(t(u"High Temperature Warning."), this);
  QFont bold = warning->font();
  bold.setBold(true);
  warning->setFont(bold);
  layout->addWidget(warning, 0, 1);
  layout->addWidget(new QLabel(t(u"The unit's internal temperature is too high."), this), 1, 1);
  layout->addWidget(new QLabel(t(u"The unit may shut down at any moment."), this), 2, 1);
  auto* close = new QPushButton(t(u"Close"), this);
  close->setDefault(true);
  layout->addWidget(close, 3, 1, Qt::AlignRight);
  QObject::connect(close, &QPushButton::clicked, this, &QDialog::close);
  // 307 x 148 by design; the window grows with its texts, which are longer in some languages.
  const QSize needed = layout->sizeHint();
  // The larger value wins in each direction: texts that need 340 x 130 give a window of 340 x 148.
  // Centring follows, since it depends on the final size.
  setFixedSize(std::max(307, needed.width()), std::max(148, needed.height()));
  Centre(*this);
}

void TempWarningView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmTempWarning"));
}
