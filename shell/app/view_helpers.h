// Small helpers the shell's Qt views share: text between the presenters' UTF-16 and Qt,
// centring a window on the screen and a dialog's sunken separator line.
#pragma once

#include <QAbstractScrollArea>
#include <QFrame>
#include <QGuiApplication>
#include <QScrollBar>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <string>

inline QString Q(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::u16string U(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

inline void Centre(QWidget& w) {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w.move(screen->geometry().center() - w.rect().center());
}

// A sunken horizontal line, as a dialog puts above its buttons.
inline QFrame* SeparatorLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The forms runtime's shift bits (Shift 1, Ctrl 2, Alt 4) of a Qt key event's modifiers.
inline int ShiftBits(Qt::KeyboardModifiers modifiers) {
  return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
         (modifiers & Qt::AltModifier ? 4 : 0);
}

// Scroll bars whose handle a finger can find: the style's own handle is drawn almost white, the
// colour of a list's background, so that the darker rest of the groove passes for the handle and
// the bar seems to run upside down. The handle is drawn dark on a light groove, a finger wide.
inline void UseTouchScrollBars(QAbstractScrollArea& area) {
  const QString sheet = QStringLiteral(
      "QScrollBar { background: #e4e4e4; border: 1px solid #a0a0a0; }"
      "QScrollBar:vertical { width: 22px; margin: 22px 0 22px 0; }"
      "QScrollBar:horizontal { height: 22px; margin: 0 22px 0 22px; }"
      "QScrollBar::handle { background: #707070; border-radius: 3px; margin: 2px; }"
      "QScrollBar::handle:vertical { min-height: 32px; }"
      "QScrollBar::handle:horizontal { min-width: 32px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { background: #d0d0d0; border: 1px solid #a0a0a0; "
      "subcontrol-origin: margin; }"
      "QScrollBar::add-line:vertical { height: 20px; subcontrol-position: bottom; }"
      "QScrollBar::sub-line:vertical { height: 20px; subcontrol-position: top; }"
      "QScrollBar::add-line:horizontal { width: 20px; subcontrol-position: right; }"
      "QScrollBar::sub-line:horizontal { width: 20px; subcontrol-position: left; }"
      "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow "
      "{ width: 6px; height: 6px; background: #404040; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
  area.verticalScrollBar()->setStyleSheet(sheet);
  area.horizontalScrollBar()->setStyleSheet(sheet);
}
