// BranchpickerWidget: the control placed on a Qt form. A C++ host (the shell's settings
// dialogs, as tvsStartupApps) creates it with its parent widget, fills its nodes, puts
// SelectedList, takes the six events through a sink and saves and restores the control's
// properties with its form:
//
//   auto* picker = new BranchpickerWidget(frame);
//   picker->ReadProperties(savedBag);        // or InitProperties() for a new form
//   picker->Advise(mySink);
//   CComPtr<Nodes> nodes;
//   picker->Control()->get_Nodes(&nodes);
//   ...
//   picker->WriteProperties(bagToSave);
//
// The widget owns one control instance (the same class that COM clients create, there without
// a window) and shows its TreeView1 through the forms' tree view, always filling the widget.
// Until the host sets a site of its own, the widget is the control's site: its ambient font is
// the widget's font and property changes go to the callback SetPropertyChangedCallback gives.
// User-interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string_view>

#include "platform/forms/property_bag.h"
#include "platform/forms/qt/tree_view_widget.h"
#include "platform/forms/user_control.h"
#include "selector/branchpicker.h"

class NORRIK_API BranchpickerWidget : public QWidget, private norrik::forms::ControlSite {
 public:
  // Makes the control (std::bad_alloc when memory runs out) and its view.
  explicit BranchpickerWidget(QWidget* parent = nullptr);
  ~BranchpickerWidget() override;

  // The control's default interface; no reference added: valid while the widget lives.
  _Branchpicker* Control() const;
  // The events go to `sink` (null: nowhere); the control holds a reference.
  void Advise(__Branchpicker* sink);

  // The life of the control's properties on the host's form.
  HRESULT InitProperties();
  HRESULT ReadProperties(const norrik::forms::PropertyBag& bag);
  HRESULT WriteProperties(norrik::forms::PropertyBag& bag);

  // Replaces the control's site (null: the widget again). The site must outlive the widget or
  // be replaced first.
  void SetSite(norrik::forms::ControlSite* site);
  // Called with the name of every property the control reports changed, while the widget is
  // the site.
  void SetPropertyChangedCallback(std::function<void(std::u16string_view)> callback);

  // The view of TreeView1, for tests and hosts that need to reach its items.
  norrik::forms::TreeViewWidget* TreeView1View() const { return m_view; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnPropertyChanged(std::u16string_view name) override;
  HRESULT GetAmbientFont(IFontDisp** ppFont) override;

  CBranchpicker* m_control = nullptr;  // one reference held
  norrik::forms::TreeViewWidget* m_view = nullptr;
  std::function<void(std::u16string_view)> m_propertyChanged;
};
