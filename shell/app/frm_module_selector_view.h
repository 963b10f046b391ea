// The Qt view of the module-selection dialog frmModuleSelector: a fixed dialog, centred on its
// owner, whose keys reach the form first.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <array>
#include <memory>
#include <vector>

#include "platform/forms/qt/lumetra_widgets.h"
#include "shell/app/control_widgets.h"
#include "shell/mainwindow/frm_module_selector.h"

// Mirrors one CModuleSelectorDialog: StateChanged shows its current values, RowsBuilt makes new
// widgets for its rows, and Hide closes the dialog on its behalf. The presenter must outlive the
// view, whose destructor still calls it.
class ModuleSelectorDialogView : public QDialog, public IModuleSelectorView {
 public:
  ModuleSelectorDialogView(CModuleSelectorDialog& presenter, QWidget* owner);
  ~ModuleSelectorDialogView() override;
  void StateChanged() override;
  void RowsBuilt() override;
  void Hide() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The widgets of one presenter row, matched to m_presenter.rows by index; they are children of
  // the dialog.
  struct RowWidgets {
    norrik::forms::PanelWidget* descr;
    norrik::forms::PanelWidget* min;
    norrik::forms::PanelWidget* max;
    ModuleSelectorWidget* main;
    ModuleSelectorWidget* unit;
  };

  CModuleSelectorDialog& m_presenter;
  std::array<QLabel*, 4> m_labels{};
  std::array<norrik::forms::PanelWidget*, 5> m_headers{};
  std::vector<RowWidgets> m_rows;
  QWidget* m_bottom;
  norrik::forms::PanelWidget* m_description;
  QCheckBox* m_keep;
  QPushButton* m_help;
  QPushButton* m_start;
  QPushButton* m_cancel;
  // True only while Hide() runs, so closeEvent can tell the presenter's close from the user's.
  bool m_hiding = false;
};
