/*
 * Makes the shell's windows as pairs of a presenter and a view, shows its dialogs modally and
 * takes the windows apart again. An unload runs the presenter's last handlers where it has them,
 * detaches and hides the view, then moves both objects to m_graveyard instead of destroying them,
 * because the unload may have been called from one of their own handlers. A queued call empties
 * the graveyard once m_nesting is back to zero. Whatever blocks in a nested event loop must
 * therefore hold a Nested for that time.
 */
#include "shell/app/qt_shell_host.h"

#include <stdio.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include "platform/forms/qt/form_shots.h"
#include "platform/win32/file_replace.h"
#include "platform/win32/paths.h"
#include "platform/win32/platform_root.h"
#include "shell/app/page_views.h"
#include "shell/app/view_helpers.h"

// shared_ptr<void> keeps the deleter of the real type, so unrelated classes can lie in one vector.
// The caller's pointer is empty from here on: after UnloadMainWindow, MainWindow() returns null
// although the object still exists. A null `object` is ignored.
template <class T>
void QtShellHost::Bury(std::unique_ptr<T> object) {
  if (!object) return;
  m_graveyard.push_back(std::shared_ptr<T>(std::move(object)));
  ScheduleBurial();
}

void QtShellHost::ScheduleBurial() {
  if (m_burialScheduled || m_graveyard.empty()) return;
  m_burialScheduled = true;
  QMetaObject::invokeMethod(
      &m_burialContext,
      [this] {
        // Cleared before the burial, so that a destructor which buries something more can schedule
        // the next call. If a dialog is still open the call does nothing: with m_nesting 1 it
        // returns, and the dialog's ~Nested brings it to 0 and queues a new one.
        m_burialScheduled = false;
        // Still inside a modal dialog or a pump: the end of that one schedules again.
        if (m_nesting == 0) BuryNow();
      },
      Qt::QueuedConnection);
}

void QtShellHost::BuryNow() {
  // Newest first: each view is buried after its presenter, so it goes before it.
  std::vector<std::shared_ptr<void>> dead = std::move(m_graveyard);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly. Objects buried by
  // the destructors below collect in it for a later burial and do not disturb the loop over
  // `dead`.
  m_graveyard.clear();
  for (auto it = dead.rbegin(); it != dead.rend(); ++it) it->reset();
}

QtShellHost::Nested::Nested(QtShellHost& host) : m_host(host) { ++m_host.m_nesting; }

QtShellHost::Nested::~Nested() {
  // Only schedules, even at zero: the handler that opened the dialog is still on the stack and may
  // belong to a window that was unloaded meanwhile.
  if (--m_host.m_nesting == 0) m_host.ScheduleBurial();
}

void QtShellHost::RunModal(QDialog& dialog, std::function<void()> dismiss) {
  Nested nested(*this);
  // A dialog run without `dismiss` is not listed, so CloseDialogs passes it by. The error trap is
  // such a one and is closed by DismissErrorTrap.
  if (dismiss) m_dialogs.emplace_back(&dialog, std::move(dismiss));
  dialog.exec();
  std::erase_if(m_dialogs, [&](const auto& d) { return d.first == &dialog; });
}

QtShellHost::~QtShellHost() {
  // What an unload left to go later goes now.
  BuryNow();
  // Each view goes before the presenter it was constructed with. The pages go after the main view,
  // whose page widgets draw their presenters.
  m_sleepView.reset();
  m_sleep.reset();
  m_hideWindows.reset();
  delete m_help.data();
  m_splashView.reset();
  m_splash.reset();
  m_mainView.reset();
  m_main.reset();
  m_pages.reset();
}

void QtShellHost::SetScreenBusy(bool busy) {
  // Qt stacks override cursors. Without this test, two busy calls would need two restores and the
  // wait cursor would stay after the first.
  if (busy == m_busy) return;
  m_busy = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void QtShellHost::DoEvents() {
  Nested nested(*this);
  QCoreApplication::processEvents();
}

void QtShellHost::Beep() { QApplication::beep(); }

void QtShellHost::SetTaskBarVisible(bool visible) {
  const std::string path = norrik::PlatformFolder("run") + "/taskbar";
  norrik::MakePlatformFoldersFor(path);
  norrik::ReplaceFileContent(path, visible ? "shown\n" : "hidden\n");
}

void QtShellHost::ShowExclamation(const std::u16string& text) {
  // Modal like the dialogs: nothing unloaded meanwhile goes before it returns.
  Nested nested(*this);
  ShowExclamationBox(QStringLiteral("Wrenchbay 6"),
                     QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

void QtShellHost::ShowInformation(const std::u16string& text) {
  Nested nested(*this);
  ShowInformationBox(QStringLiteral("Wrenchbay 6"), QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

void QtShellHost::ShowErrorTrap(const std::u16string& description, const std::u16string& source) {
  ErrorTrapDialog dialog(description, source);
  // Points to a local object, so it is set only while the dialog runs and cleared before the
  // dialog is destroyed.
  m_errorTrap = &dialog;
  RunModal(dialog);
  m_errorTrap = nullptr;
}

void QtShellHost::DismissErrorTrap() {
  if (m_errorTrap) m_errorTrap->accept();
}

void QtShellHost::ShowHideWindows() {
  if (!m_hideWindows) m_hideWindows = std::make_unique<HideWindowsView>();
  m_hideWindows->show();
}

void QtShellHost::UnloadHideWindows() {
  if (m_hideWindows) m_hideWindows->hide();
  Bury(std::move(m_hideWindows));
}

// A splash still loaded is unloaded first, so references from an earlier call must not be kept.
// The view is attached before Form_Load, so the presenter has it while loading.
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
  // The presenter is buried before its view. BuryNow works from the newest back, so the view is
  // destroyed first, and the SetView(nullptr) above keeps the presenter from reaching it
  // afterwards.
  Bury(std::move(m_splash));
  Bury(std::move(m_splashView));
}

QtShellHost::PagesMaker QtShellHost::MainPagesMaker() {
  return [this](CShell& shell, CMainWindow& main, MainView& view) {
    return std::make_shared<MainPagesView>(shell, main, view, Hullplan::SystemProgramStarter(),
                                           [this](QDialog& dialog, std::function<void()> dismiss) {
                                             RunModal(dialog, std::move(dismiss));
                                           });
  };
}

IMainWindow& QtShellHost::LoadMainWindow() {
  if (!m_main) {
    m_main = std::make_unique<CMainWindow>(*m_shell);
    m_mainView = std::make_unique<MainView>(*m_main);
    m_main->SetView(m_mainView.get());
    if (m_pagesMaker) {
      m_pages = m_pagesMaker(*m_shell, *m_main, *m_mainView);
      m_main->SetPages(m_pages.get());
    }
    if (m_settings) {
      // SetPlatformClasses may have run before there was a window and then gave the settings host
      // a null owner, which is replaced here.
      m_settings->SetOwner(m_mainView.get());
      m_main->SetSettingsHost(m_settings.get());
    }
  }
  return *m_main;
}

void QtShellHost::SetPlatformClasses(std::shared_ptr<Hullplan::IPlatformClasses> classes) {
  m_settings = std::make_unique<QtSettingsHost>(std::move(classes), m_mainView.get(),
                                                [this](const std::u16string& file, LONG context) {
                                                  ::ShowHtmlHelp(*this, file, context, HH_HELP_CONTEXT);
                                                });
  if (m_main) m_main->SetSettingsHost(m_settings.get());
}

void QtShellHost::UnloadMainWindow() {
  if (!m_main) return;
  m_main->Form_Unload();
  m_main->SetView(nullptr);
  m_main->SetPages(nullptr);
  m_mainView->hide();
  // The pages go last: the widgets they fill go with the view, before them.
  if (m_pages) {
    // m_pages is already a shared_ptr, which Bury does not take, so it is pushed and scheduled by
    // hand. Buried as pages, window, view, the three are destroyed as view, window, pages.
    m_graveyard.push_back(std::move(m_pages));
    ScheduleBurial();
  }
  Bury(std::move(m_main));
  Bury(std::move(m_mainView));
}

// The view lives on this stack frame while the presenter is the caller's and outlives it, hence
// the SetView(nullptr) at the end. The dismissal may hold references to locals because RunModal
// drops its entry before returning.
template <class View, class Presenter>
void QtShellHost::ShowOwnedDialog(Presenter& presenter, std::function<void(View&)> dismiss) {
  View view(presenter);
  presenter.SetView(&view);
  RunModal(view, [&view, &dismiss] { dismiss(view); });
  presenter.SetView(nullptr);
}

void QtShellHost::ShowExitDialog(CExitDialog& dialog) {
  ShowOwnedDialog<ExitDialogView>(dialog, [&dialog](ExitDialogView&) { dialog.Dismiss(); });
}

void QtShellHost::ShowTemperatureWarning() {
  if (!m_mainView || !m_shell) return;
  auto* warning = new TempWarningView(m_shell->DictionaryPath, m_shell->CurrentLanguage);
  // setParent with the parent alone would clear the window flags and embed the warning in the main
  // window. Passing the flags keeps it a separate window.
  warning->setParent(m_mainView.get(), warning->windowFlags() | Qt::Dialog);  // owned by the main window
  warning->show();
}

void QtShellHost::ShowPasswordDialog(CPasswordDialog& dialog) {
  ShowOwnedDialog<PasswordView>(dialog, [](PasswordView& view) { view.Unload(); });
}

// Walks a copy, so a dialog entering or leaving m_dialogs meanwhile does not invalidate the
// iterators. With A, B and C opened in that order, C is dismissed first.
void QtShellHost::CloseDialogs() {
  // Newest first: each one's show returns as its loop ends.
  const auto dialogs = m_dialogs;
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) it->second();
}

CSleepWindow& QtShellHost::LoadSleepWindow() {
  UnloadSleepWindow();
  m_sleep = std::make_unique<CSleepWindow>(*m_shell);
  m_sleepView = std::make_unique<SleepView>(*m_sleep);
  m_sleep->SetView(m_sleepView.get());
  return *m_sleep;
}

void QtShellHost::UnloadSleepWindow() {
  if (!m_sleep) return;
  m_sleep->KillShellLink();
  m_sleep->SetView(nullptr);
  m_sleepView->hide();
  Bury(std::move(m_sleep));
  Bury(std::move(m_sleepView));
}

std::u16string QtShellHost::OnScreenKeyboard(const KeyboardRequest& request) {
  const norrik::forms::Translator translator =
      m_shell ? ShellTranslator(m_shell->DictionaryPath, m_shell->CurrentLanguage) : norrik::forms::Translator();
  OnScreenKeyboardDialog dialog(request, [&translator](const std::u16string& text) { return translator.Translate(text); });
  // A keyboard open over a dialog goes with it when the main window closes its dialogs.
  RunModal(dialog, [&dialog] { dialog.reject(); });
  return dialog.Text();
}

void QtShellHost::ShowHelpPage(const std::u16string& page) {
  // Over a modal dialog the page belongs to the dialog: a window of another owner would be
  // blocked by the dialog's modality and could not be closed.
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = m_mainView.get();
  // m_help turns null by itself when the owner deletes the viewer, and the next page then gets a
  // new one.
  if (!m_help) m_help = new HelpView;
  const norrik::forms::Translator translator =
      m_shell ? ShellTranslator(m_shell->DictionaryPath, m_shell->CurrentLanguage) : norrik::forms::Translator();
  // A local file only: the browser fetches nothing from a network.
  m_help->ShowPage(QUrl::fromLocalFile(QString::fromStdString(norrik::MapPath(page))), owner,
                   Q(translator.Translate(u"Close")));
  norrik::forms::ScheduleFormPicture(*m_help, QStringLiteral("frmHelp"));
}

void QtShellHost::ShowHelpMissing() {
  constexpr const char16_t* kMissing = u"No help is available for this topic.";
  // Over a dialog the window's status bar is out of sight: the dialog gets a message.
  if (QWidget* dialog = QApplication::activeModalWidget()) {
    const norrik::forms::Translator translator =
        m_shell ? ShellTranslator(m_shell->DictionaryPath, m_shell->CurrentLanguage) : norrik::forms::Translator();
    QMessageBox box(QMessageBox::Information, Q(translator.Translate(u"Wrenchbay 6")),
                    Q(translator.Translate(kMissing)), QMessageBox::Ok, dialog);
    box.setObjectName(QStringLiteral("frmHelpMissing"));
    norrik::forms::AnswerUnattended(box, [&box] { box.accept(); });
    // The zero timer fires once the box's own event loop runs. With the box as context, the call
    // is dropped if the box has gone.
    QTimer::singleShot(0, &box, [&box] { norrik::forms::ScheduleFormPicture(box, QStringLiteral("frmHelpMissing")); });
    RunModal(box, [&box] { box.reject(); });
    return;
  }
  if (m_main) m_main->DisplayStatusbarMessage(kMissing);
}

void QtShellHost::CloseHelp() {
  if (!m_help) return;
  m_help->hide();
  m_help->deleteLater();
  // deleteLater leaves the viewer alive until the event loop deletes it. Clearing the pointer now
  // keeps ShowHelpPage from showing a page in a viewer about to go.
  m_help = nullptr;
}

// _exit skips destructors, atexit handlers and the flushing of stdio, so both streams are flushed
// by hand first. ~QtShellHost does not run on this path.
void QtShellHost::EndProgram(int status) {
  // No further window handler may run: the program ends here, as its platform ends a process.
  ::fflush(stdout);
  ::fflush(stderr);
  ::_exit(status);
}
