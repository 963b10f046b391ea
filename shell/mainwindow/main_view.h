// The Qt view of the main-window frame.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "shell/mainwindow/frm_main.h"

class MainView : public QWidget, public IMainView {
 public:
  explicit MainView(CMainWindow& presenter);
  void StateChanged() override;
  void Show() override;
  void BringToFront() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  CMainWindow& m_presenter;
  QLabel* m_title;
  class ModuleViewWidget* m_modules;
  QLabel* m_status;
  QLabel* m_usageMode;
  QLabel* m_battery;
  QPushButton* m_quit;
  QPushButton* m_passwords;  // stop-gap until the utilities pad: the Passwords utility
  QPushButton* m_settings;
  QWidget* m_header;  // the theme-coloured strip
  QLabel* m_hideout;
};
