// The Qt view of the module view page: the slot picture with its selection frame, the eight
// module descriptors, the unit selector and the "Online Applications" frame, placed as the
// presenter lays them out.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "platform/forms/qt/lumetra_widgets.h"
#include "shell/app/control_widgets.h"
#include "shell/mainwindow/module_view.h"

class ModuleViewWidget : public QWidget {
 public:
  ModuleViewWidget(CModuleView& view, QWidget* parent);
  ~ModuleViewWidget() override;
  void Sync();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Picture;
  CModuleView& m_view;
  Picture* m_picture;
  std::array<ModuleDescriptorWidget*, CModuleView::kSlots> m_descriptors{};
  QGroupBox* m_unitFrame;
  std::array<norrik::forms::ToggleButtonWidget*, 2> m_unitButtons{};
  QGroupBox* m_appsFrame;
  norrik::forms::ButtonListWidget* m_list;
  QPushButton* m_moreInfo;
  QLabel* m_noModulesInSystem;
  QLabel* m_noModules;
  QLabel* m_noModuleSelected;
  bool m_syncing = false;
};
