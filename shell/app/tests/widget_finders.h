// Finding a form's widgets by what they show, as a person would.
#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <QWidget>

// The first push button below `parent` showing `text`; null when none.
inline QPushButton* ButtonIn(QWidget& parent, const QString& text) {
  for (QPushButton* b : parent.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The first frame below `parent` with this title; null when none.
inline QGroupBox* Group(QWidget& parent, const QString& title) {
  for (QGroupBox* g : parent.findChildren<QGroupBox*>())
    if (g->title() == title) return g;
  return nullptr;
}
