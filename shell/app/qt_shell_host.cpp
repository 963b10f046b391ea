#include "shell/app/qt_shell_host.h"

#include <stdio.h>
#include <unistd.h>

#include <QApplication>
#include <QObject>

#include "platform/forms/qt/form_shots.h"
#include "platform/win32/file_replace.h"
#include "platform/win32/paths.h"
#include "platform/win32/platform_root.h"

namespace {

// Lets a view or presenter go once the handler that asked for its unload has returned.
template <class T>
void DeleteLater(std::unique_ptr<T> object) {
  if (!object) return;
  T* raw = object.release();
  QObject* context = QCoreApplication::instance();
  QMetaObject::invokeMethod(context, [raw] { delete raw; }, Qt::QueuedConnection);
}

}  // namespace

QtShellHost::~QtShellHost() {
  // What an unload left to go later goes now.
  QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
  m_hideWindows.reset();
  m_help.reset();
  m_splashView.reset();
  m_splash.reset();
  m_mainView.reset();
  m_main.reset();
}

void QtShellHost::SetScreenBusy(bool busy) {
  if (busy == m_busy) return;
  m_busy = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void QtShellHost::DoEvents() { QCoreApplication::processEvents(); }

void QtShellHost::Beep() { QApplication::beep(); }

void QtShellHost::SetTaskBarVisible(bool visible) {
  const std::string path = norrik::PlatformFolder("run") + "/taskbar";
  norrik::ReplaceFileContent(path, visible ? "shown\n" : "hidden\n");
}

void QtShellHost::ShowExclamation(const std::u16string& text) {
  ShowExclamationBox(QStringLiteral("Wrenchbay 6"),
                     QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

void QtShellHost::ShowErrorTrap(const std::u16string& description, const std::u16string& source) {
  ErrorTrapDialog dialog(description, source);
  dialog.exec();
}

void QtShellHost::ShowHideWindows() {
  if (!m_hideWindows) m_hideWindows = std::make_unique<HideWindowsView>();
  m_hideWindows->show();
}

void QtShellHost::UnloadHideWindows() { DeleteLater(std::move(m_hideWindows)); }

CSplash& QtShellHost::LoadSplash() {
  UnloadSplash();
  m_splash = std::make_unique<CSplash>(*m_shell);
  m_splashView = std::make_unique<SplashView>(*m_splash);
  m_splash->SetView(m_splashView.get());
  m_splash->Form_Load();
  return *m_splash;
}

void QtShellHost::UnloadSplash() {
  if (!m_splash) return;
  m_splash->Form_Unload();
  m_splash->SetView(nullptr);
  m_splashView->hide();
  DeleteLater(std::move(m_splashView));
  DeleteLater(std::move(m_splash));
}

IMainWindow& QtShellHost::LoadMainWindow() {
  if (!m_main) {
    m_main = std::make_unique<CMainWindow>(*m_shell);
    m_mainView = std::make_unique<MainView>(*m_main);
    m_main->SetView(m_mainView.get());
  }
  return *m_main;
}

void QtShellHost::UnloadMainWindow() {
  if (!m_main) return;
  m_main->SetView(nullptr);
  m_mainView->hide();
  DeleteLater(std::move(m_mainView));
  DeleteLater(std::move(m_main));
}

std::u16string QtShellHost::OnScreenKeyboard(const KeyboardRequest& request) {
  OnScreenKeyboardDialog dialog(request);
  dialog.exec();
  return dialog.Text();
}

void QtShellHost::ShowHelpPage(const std::u16string& page) {
  if (!m_help) {
    m_help = std::make_unique<QTextBrowser>();
    m_help->setObjectName(QStringLiteral("frmHelp"));
    m_help->setOpenExternalLinks(false);
    m_help->resize(600, 480);
  }
  // A local file only: the browser fetches nothing from a network.
  m_help->setSource(QUrl::fromLocalFile(QString::fromStdString(norrik::MapPath(page))));
  m_help->show();
  norrik::forms::ScheduleFormPicture(*m_help, QStringLiteral("frmHelp"));
}

void QtShellHost::CloseHelp() { DeleteLater(std::move(m_help)); }

void QtShellHost::EndProgram(int status) {
  // No further window handler may run: the program ends here, as its platform ends a process.
  ::fflush(stdout);
  ::fflush(stderr);
  ::_exit(status);
}
