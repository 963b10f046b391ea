// The Qt views of the exit dialog frmExit and the idle window frmSleep.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <array>

#include "shell/app/flat_progress_bar_widget.h"
#include "shell/startup/frm_exit.h"
#include "shell/startup/frm_sleep.h"

// frmExit: 349 x 198, fixed, centred; the form sees the keys first.
class ExitDialogView : public QDialog, public IExitDialogView {
 public:
  explicit ExitDialogView(CExitDialog& presenter);
  void StateChanged() override;
  void Hide() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // 349 x 198; wider when the options' texts need it.
  static constexpr int kDesignWidth = 349, kDesignHeight = 198;
  void FitTexts();

  CExitDialog& m_presenter;
  QLabel* m_label;
  std::array<QRadioButton*, 3> m_options;
  std::array<QPushButton*, 2> m_buttons;
  QPushButton* m_help;
  bool m_hiding = false;
};

// frmSleep: 300 x 94, fixed, no control box, kept above the other windows.
class SleepView : public QWidget, public ISleepView {
 public:
  explicit SleepView(CSleepWindow& presenter);
  void ShowTopmost() override;
  void StateChanged() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // The window has no control box: only a wake-up takes it away.
  void closeEvent(QCloseEvent* event) override;

 private:
  CSleepWindow& m_presenter;
  FlatProgressBarWidget* m_bar;
  QLabel* m_label;
  QLabel* m_imgNorrik;
  QLabel* m_imgSleep;
};
