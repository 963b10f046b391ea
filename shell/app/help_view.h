// The help viewer: a help page in a window of its own, with a title row and a Close button a
// finger can touch, since the unit has no window manager to give the window a frame; nor does it
// take one where a window manager runs, so that the whole window lies where it is placed.
//
// The window belongs to the window that asked for it (the modal dialog shown, else the main
// window): a dialog's modality never blocks it, and it goes when that window goes. It takes the
// largest part of the screen that none of its owner's buttons lies in, 600 x 480 at most, wholly
// on the screen, so it never hides the buttons of the dialog it helps with. A page left open under a dialog opened
// later is hidden: blocked by that dialog, it could neither be closed nor be kept clear of it.
#pragma once

#include <QFrame>
#include <QRect>
#include <QUrl>
#include <vector>

class QLabel;
class QPushButton;
class QTextBrowser;

class HelpView : public QFrame {
 public:
  HelpView();

  // Shows `page` (a local file) owned by `owner` (may be null), its Close button captioned
  // `closeCaption`, placed clear of the owner's buttons.
  void ShowPage(const QUrl& page, QWidget* owner, const QString& closeCaption);
  QTextBrowser& Browser() const { return *m_browser; }
  QPushButton& CloseButton() const { return *m_close; }

  // The largest rectangle of `screen` that meets none of `obstacles`, rated by how much of a
  // window of at most `most` it can hold; `screen` itself when nothing is in the way.
  static QRect FreeArea(const QRect& screen, const std::vector<QRect>& obstacles, const QSize& most);

 protected:
  bool event(QEvent* event) override;

 private:
  QLabel* m_title;
  QPushButton* m_close;
  QTextBrowser* m_browser;
};
