// The Qt view of the password dialog frmPassword: two tabs ("Passwords", "Access Levels"),
// the "?" and "Close" buttons. An unavailable "Access Levels" tab is drawn disabled.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <array>

#include "shell/settings/frm_password.h"

class PasswordView : public QDialog, public IPasswordView {
 public:
  explicit PasswordView(CPasswordDialog& presenter);
  void StateChanged() override;
  void FocusPassword(int level) override;
  void Unload() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildPasswordsTab();
  QWidget* BuildAccessLevelsTab();

  CPasswordDialog& m_presenter;
  QTabWidget* m_tabs;
  QLabel* m_info[2];
  std::array<QGroupBox*, 2> m_frames;
  std::array<std::array<QLabel*, 2>, 2> m_labels;      // [level][password, confirm]
  std::array<std::array<QLineEdit*, 2>, 2> m_fields;   // [level][password, confirm]
  std::array<QPushButton*, 2> m_modify;
  std::array<QPushButton*, 2> m_cancel;
  QCheckBox* m_apply;
  std::array<QLabel*, 2> m_headings;
  std::array<QCheckBox*, 4> m_limits;
  QPushButton* m_help;
  QPushButton* m_close;
  bool m_unloading = false;
};
