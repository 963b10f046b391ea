// Qt views of the shell's own user controls: each draws its presenter's picture and forwards a
// person's clicks; the presenter asks for a repaint or a new layout through its callbacks.
#pragma once

#include <QWidget>
#include <array>

#include "platform/forms/qt/lumetra_widgets.h"
#include "shell/mainwindow/controls/module_descriptor.h"
#include "shell/mainwindow/controls/module_selector.h"

class ModuleDescriptorWidget : public QWidget {
 public:
  ModuleDescriptorWidget(ModuleDescriptor& control, QWidget* parent);
  ~ModuleDescriptorWidget() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ModuleDescriptor& m_control;
};

class ModuleSelectorWidget : public QWidget {
 public:
  ModuleSelectorWidget(ModuleSelector& control, QWidget* parent);
  ~ModuleSelectorWidget() override;
  // Places the buttons and place-holders as the control's last layout says.
  void Sync();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ModuleSelector& m_control;
  std::array<norrik::forms::ToggleButtonWidget*, ModuleSelector::kButtons> m_buttons{};
};
