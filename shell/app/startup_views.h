// The Qt views of the start-up's windows: the start-up screen, the cover window, the error
// dialog and the temperature warning.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "platform/forms/dictionary.h"
#include "shell/app/flat_progress_bar_widget.h"
#include "shell/startup/shell_host.h"
#include "shell/startup/splash.h"

// frmSplash: borderless, 800 x 600, centred.
class SplashView : public QWidget, public ISplashView {
 public:
  explicit SplashView(CSplash& presenter);
  void Show() override;
  void StateChanged() override;
  void SetTimerEnabled(bool enabled, int intervalMs) override;
  void FocusPassword() override;
  void BringToFront() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CSplash& m_presenter;
  QTimer m_timer;
  QLabel* m_startingUp;
  FlatProgressBarWidget* m_bar;
  QLabel* m_lblID;
  QLineEdit* m_txtID;
  QPushButton* m_login[2];
  QWidget* m_frame;  // shpPWRect
};

// frmHideWindows: covers the screen in the shell's blue, with the logo in the middle.
class HideWindowsView : public QWidget {
 public:
  HideWindowsView();

 protected:
  void showEvent(QShowEvent* event) override;
};

// frmErrorTrap: the fixed texts and one "Exit" button; the error itself is only stored.
class ErrorTrapDialog : public QDialog {
 public:
  ErrorTrapDialog(const std::u16string& description, const std::u16string& source);
  std::u16string ErrorDescr;
  std::u16string ErrorSource;

 protected:
  void showEvent(QShowEvent* event) override;
};

// frmTempWarning: the high-temperature warning, translated with the shell's dictionary and
// language when loaded; Close unloads it. Each instance stands alone (modeless).
class TempWarningView : public QDialog {
 public:
  TempWarningView(const std::u16string& dictionaryPath, LONG language);

 protected:
  void showEvent(QShowEvent* event) override;
};

// A translator over the shell's dictionary in `language`. A dictionary that cannot be read goes
// to the untrapped-error hook and leaves the translator in English.
norrik::forms::Translator ShellTranslator(const std::u16string& dictionaryPath, LONG language);

// Makes `edit` show each character of its text as `mask`.
void SetPasswordMask(QLineEdit& edit, char16_t mask);

// A modal message box with the exclamation icon, answering itself when unattended.
void ShowExclamationBox(const QString& caption, const QString& text);
// The same with the information icon.
void ShowInformationBox(const QString& caption, const QString& text);
