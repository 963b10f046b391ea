// The Qt views of the main window's application and information pages, thin over their
// presenters: a launch pad (integrated, offline or utilities), the selected module's online list
// and the System Information page. Each draws its presenter's state on Refresh and hands the
// user's clicks back to it; none decides anything itself.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/forms/lumetra_controls.h"
#include "platform/forms/qt/lumetra_widgets.h"
#include "shell/mainwindow/launch_pads.h"
#include "shell/mainwindow/system_info.h"

// One launch pad over one of CLaunchPads' pads. A click reaches `click` with the tab and the
// button from 1, as the pad counts them. With `hideOneTabStrip` a pad of one tab shows no strip.
class LaunchPadView : public QWidget {
 public:
  LaunchPadView(const std::vector<PadTab>& pad, std::function<void(int tab, int index)> click, QWidget* parent);
  // Draws the presenter's pad again (after a Build...).
  void Refresh();
  void SetHideOneTabStrip(bool hide);
  // Shown instead of the pad while `text` is not empty (no integrated application at all).
  void SetPlaceholder(const std::u16string& text);
  void SelectTab(int tab);
  // A person's click on button `index` of tab `tab` (from 1): what the pad's own click does.
  void Click(int tab, int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Place();

  const std::vector<PadTab>& m_source;
  std::function<void(int, int)> m_click;
  norrik::forms::LaunchPad m_pad;
  norrik::forms::LaunchPadWidget* m_widget;
  QLabel* m_placeholder;
  bool m_hideOneTabStrip = false;
};

// The selected module's online applications ("Online Applications") over COnlineList.
class OnlineListView : public QWidget {
 public:
  OnlineListView(COnlineList& presenter, QWidget* parent);
  void Refresh();
  norrik::forms::ButtonListWidget& List() { return *m_widget; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  COnlineList& m_presenter;
  norrik::forms::ButtonList m_list;
  norrik::forms::ButtonListWidget* m_widget;
};

// The "System Information" page: About, Kits Installed and Components, each tab with its
// "Save to File" where it has a report. `reportFolder` gives the component report's folder at
// the moment of the click.
class SystemInfoView : public QWidget {
 public:
  SystemInfoView(CSystemInfoPage& presenter, std::function<std::u16string()> reportFolder, QWidget* parent);
  void Refresh();
  QTabWidget& Tabs() { return *m_tabs; }

 private:
  QWidget* BuildAbout();
  QWidget* BuildKits();
  QWidget* BuildComponents();

  CSystemInfoPage& m_presenter;
  std::function<std::u16string()> m_reportFolder;
  QTabWidget* m_tabs;
  QLabel* m_aboutVersion;
  QLabel* m_kitVersion;
  QTreeWidget* m_kits;
  QTreeWidget* m_components;
  QLabel* m_componentsWait;
};
