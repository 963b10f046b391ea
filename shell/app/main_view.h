// The Qt view of the main window: the side panel with its tabs, logo, Help and Exit on the
// right, the frame with the header and the five pages, the status bar at the bottom, and the
// dimmed snapshot that covers the window while it is being left.
//
// The page presenters place their widgets in the page containers (Page): each container is
// laid out by the window, and a widget placed in it is resized with it.
#pragma once

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "shell/mainwindow/frm_main.h"

namespace norrik::forms {
class ColorTabWidget;
class VertTabFrameWidget;
class StatusBarWidget;
}  // namespace norrik::forms

class MainView : public QWidget, public IMainView {
 public:
  explicit MainView(CMainWindow& presenter);
  // The container of side tab `tab`'s page: 0 the module view, 1 the integrated applications,
  // 2 the offline applications, 3 the utilities, 5 System Information; null for 4 and any other.
  // A widget given to SetPageContent fills its page.
  QWidget* Page(int tab);
  // Puts `content` into tab `tab`'s page (the page takes ownership) and keeps it at the page's
  // full size.
  void SetPageContent(int tab, QWidget* content);

  void StateChanged() override;
  void Show() override;
  void BringToFront() override;
  void EnterWhatsThisMode() override;
  WindowPlacement Placement() override;
  std::pair<int, int> ScreenSize() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Header;
  class PageFrame;
  void Sync();
  void ApplyPlacement();
  // Alt+F3 and Shift+F1 anywhere in the window; true when the window used the key.
  bool PreviewKey(QKeyEvent& event);
  void WatchHelp(QWidget& widget, LONG contextId);

  CMainWindow& m_presenter;
  QWidget* m_sidePanel;
  std::array<norrik::forms::ColorTabWidget*, CMainWindow::kTabs> m_tabs{};
  norrik::forms::VertTabFrameWidget* m_tabFrame;
  QLabel* m_logo;
  QPushButton* m_help;
  QPushButton* m_quit;
  QWidget* m_mainFrame;
  Header* m_header;
  std::array<PageFrame*, CMainWindow::kTabs> m_pages{};
  class ModuleViewWidget* m_modules;
  norrik::forms::StatusBarWidget* m_status;
  QLabel* m_hideout;
  LONG m_placedLogo = -1;
  bool m_placed = false;  // the stored place applied once
  bool m_syncing = false;
  bool m_syncAgain = false;
};
