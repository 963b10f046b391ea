// Small helpers the shell's Qt views share: text between the presenters' UTF-16 and Qt,
// centring a window on the screen and a dialog's sunken separator line.
#pragma once

#include <QFrame>
#include <QGuiApplication>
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
