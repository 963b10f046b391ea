// The Qt view of Busprobe's dialog: the template's controls at their places (dialog units of
// the 8-point system font: 3/2 pixel across, 13/8 down), bound to CGpibTestDlg.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <map>
#include <memory>

#include "gpibtool/gpib_test_dlg.h"

class CGpibTestView : public QDialog, public IGpibTestView {
  Q_OBJECT

 public:
  // Builds the dialog and its presenter with `services`: postToUi is set to this dialog's event
  // queue, and schedule, unless given, to its timers. The program's exit code is what
  // EndDialog gives.
  explicit CGpibTestView(GpibTestServices services, QWidget* parent = nullptr);
  ~CGpibTestView() override;

  CGpibTestDlg& Presenter() { return *m_presenter; }
  QWidget* Control(int id) const;
  // Brings the dialog to the top and restores it when minimised (a second start asks this).
  void RaiseAndRestore();

  void ShowControl(int id, bool visible) override;
  void EnableControl(int id, bool enabled) override;
  void SetControlText(int id, const std::string& text) override;
  void EndDialog(int exitCode) override;

  static QIcon ApplicationIcon();
  // The dialog's context menu: "&About Busprobe...", which opens the About box.
  std::unique_ptr<QMenu> BuildContextMenu();
  // The About box, "About Busprobe", as the menu item shows it.
  std::unique_ptr<QDialog> BuildAboutBox();
  // The width a window manager's title bar takes to show `title` whole: the text in a bold face
  // a quarter above the application's font (title fonts are seldom wider), beside the window's
  // icon and its three buttons, with a margin on either side of the text.
  static int TitleBarRoom(const QString& title);
  static constexpr int kTitleBarDecorations = 4 * 32 + 2 * 8;

 protected:
  void reject() override;  // Esc and the close box
  void accept() override;  // Enter
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QLabel* AddLabel(int id, const char* text, int x, int y, int w, int h);
  QLabel* AddIcon(int id, bool check, int x, int y);
  QPushButton* AddButton(int id, const char* text, int x, int y, int w, int h);
  void ShowAbout();

  std::map<int, QWidget*> m_controls;
  std::unique_ptr<CGpibTestDlg> m_presenter;
  bool m_ending = false;
};
