// The Qt views of the main window's application and information pages, thin over their
// presenters: a launch pad (integrated, offline or utilities), the selected module's online list
// and the System Information page. Each draws its presenter's state on Refresh and hands the
// user's clicks back to it; none decides anything itself.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/forms/lumetra_controls.h"
#include "platform/forms/qt/lumetra_widgets.h"
#include "shell/mainwindow/frm_main.h"
#include "shell/mainwindow/launch_pads.h"
#include "shell/mainwindow/main_pages.h"
#include "shell/mainwindow/system_info.h"

class MainView;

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
  // The tab shown, from 1.
  int SelectedTab() const { return static_cast<int>(m_pad.SelectedTab); }
  // A person's click on button `index` of tab `tab` (from 1): what the pad's own click does.
  void Click(int tab, int index);
  norrik::forms::LaunchPadWidget& PadWidget() { return *m_widget; }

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
// "Save to File" where it has a report. `saveComponents` writes the component report (the
// presenter's, into the folder the model names).
class SystemInfoView : public QWidget {
 public:
  SystemInfoView(CSystemInfoPage& presenter, std::function<void()> saveComponents, QWidget* parent);
  void Refresh();
  QTabWidget& Tabs() { return *m_tabs; }

 private:
  QWidget* BuildAbout();
  QWidget* BuildKits();
  QWidget* BuildComponents();

  CSystemInfoPage& m_presenter;
  std::function<void()> m_saveComponents;
  // A widget whose text is one of the page's fixed texts, shown in the window's language.
  template <class W>
  W* Fixed(W* widget, const char16_t* text);

  QTabWidget* m_tabs;
  QLabel* m_aboutVersion;
  std::array<QPushButton*, 3> m_links{};  // mail, web page, product registration
  QLabel* m_kitVersion;
  QTreeWidget* m_kits;
  QTreeWidget* m_components;
  QLabel* m_componentsWait;
  std::vector<std::pair<QObject*, const char16_t*>> m_fixedTexts;
};

// The main window's pages on Qt: CMainPages made over the window's model when the window first
// builds them, the pads and System Information placed in the window's page containers, the
// module view's online list launching through them, the status bar's battery part opening the
// battery dialog. It must outlive the window and its view (whose page widgets draw its
// presenters), as the shell host keeps it. `runModal` shows a dialog the window owns modally, so
// that the window's leaving can end it (the shell host's road for its dialogs).
class MainPagesView : public IMainPages {
 public:
  using RunModal = std::function<void(QDialog& dialog, std::function<void()> dismiss)>;
  MainPagesView(CShell& shell, CMainWindow& main, MainView& view, Hullplan::IProgramStarter& starter,
                RunModal runModal);

  void BuildUtilitiesList() override;
  void BuildOfflineAppsList() override;
  void BuildIntegratedAppsList(const std::u16string& caption) override;
  void ShowVersionInfo() override;
  void AfterTranslate(const std::u16string& integratedCaption) override;
  bool LaunchUtilityApp(LONG index, LONG tab, const std::u16string& appName) override;

  // Null until the window first builds its pages.
  CMainPages* Pages() { return m_pages.get(); }

 private:
  CMainPages& Ensure();
  // A click on the module view's online list (`index` from 0).
  void OnlineClick(LONG index);
  // "Module Information" of the selected module: its information file in the help viewer.
  void MoreInfoClick();
  // The status bar's battery part: one battery dialog at a time, modal over the window.
  void BatteryClick();
  // The module-selection dialog for the integrated application at `position`, modal; the
  // chosen modules go to its launch. False when it was left with Cancel or its close box.
  bool SelectModules(LONG position);
  std::u16string Translate(const std::u16string& text);

  CShell& m_shell;
  CMainWindow& m_main;
  MainView& m_view;
  Hullplan::IProgramStarter& m_starter;
  RunModal m_runModal;
  bool m_batteryOpen = false;
  std::unique_ptr<CMainPages> m_pages;
  LaunchPadView* m_integrated = nullptr;
  LaunchPadView* m_offline = nullptr;
  LaunchPadView* m_utilities = nullptr;
  SystemInfoView* m_info = nullptr;
};
