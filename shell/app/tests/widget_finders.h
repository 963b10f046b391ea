// Finding a form's widgets by what they show, as a person would, and what the screen shows.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <vector>

// The first push button of `parent`'s own window (not of a window it owns) showing `text`; null
// when none.
inline QPushButton* ButtonIn(QWidget& parent, const QString& text) {
  for (QPushButton* b : parent.findChildren<QPushButton*>())
    if (b->text() == text && b->window() == parent.window()) return b;
  return nullptr;
}

// The first frame below `parent` with this title; null when none.
inline QGroupBox* Group(QWidget& parent, const QString& title) {
  for (QGroupBox* g : parent.findChildren<QGroupBox*>())
    if (g->title() == title) return g;
  return nullptr;
}

// The screen rectangles of the buttons a person can see on `window` itself.
inline std::vector<QRect> VisibleButtons(QWidget& window) {
  std::vector<QRect> out;
  for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
    if (b->window() == &window && b->isVisible()) out.emplace_back(b->mapToGlobal(QPoint(0, 0)), b->size());
  return out;
}

// What the primary screen shows: every visible window at its place, each owned window over its
// owner and a modal one over the rest (the offscreen platform has no stacking of its own to ask).
inline QImage ScreenPicture() {
  const QRect screen = QApplication::primaryScreen()->geometry();
  QPixmap picture(screen.size());
  picture.fill(Qt::black);
  // Owned windows over their owners, and modal dialogs over what they block.
  auto depth = [](QWidget* w) {
    int n = 2 * (w->windowModality() != Qt::NonModal);
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) n += 3 * p->isWindow();
    return n;
  };
  std::vector<QWidget*> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) windows.push_back(w);
  std::stable_sort(windows.begin(), windows.end(), [&](QWidget* a, QWidget* b) { return depth(a) < depth(b); });
  QPainter p(&picture);
  for (QWidget* w : windows) p.drawPixmap(w->geometry().topLeft() - screen.topLeft(), w->grab());
  p.end();
  return picture.toImage();
}
