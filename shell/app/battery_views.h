// The Qt view of the battery dialog frmBattery.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <array>

#include "platform/forms/qt/lumetra_battery_widget.h"
#include "shell/mainwindow/frm_battery.h"

// frmBattery: fixed, centred on its owner, no minimise or maximise button.
class BatteryDialogView : public QDialog {
 public:
  BatteryDialogView(CBatteryDialog& presenter, QWidget* owner);
  // Draws the presenter's state.
  void Refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  CBatteryDialog& m_presenter;
  std::array<QLabel*, CBatteryDialog::kRows> m_panels;
  std::array<norrik::forms::LumetraBatteryWidget*, CBatteryDialog::kRows> m_gauges;
  std::array<QLabel*, CBatteryDialog::kRows> m_placeholders;
  QTreeWidget* m_list;
  QPushButton* m_close;
};
