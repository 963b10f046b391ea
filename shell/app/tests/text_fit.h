// Whether a window shows its texts whole, as a person reading it at 800 x 600 would check.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <string>

namespace shelltest {

// The texts of `form`'s visible labels, buttons and frame titles that do not fit their widget
// (a label that wraps is left to its layout); empty when everything shows whole.
inline QStringList CutTexts(QWidget& form) {
  QStringList cut;
  for (QWidget* w : form.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&form)) continue;
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap() && !label->text().isEmpty()) {
      if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
        cut << label->text();
    } else if (auto* push = qobject_cast<QPushButton*>(w); push && !push->text().isEmpty()) {
      // A push button's size hint has a floor of its own; its text needs a few pixels of frame.
      QString text = push->text();
      text.replace(QStringLiteral("&&"), QStringLiteral("&"));
      if (push->fontMetrics().horizontalAdvance(text) + 6 > push->width()) cut << text;
    } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
      if (button->sizeHint().width() > button->width()) cut << button->text();
    } else if (auto* frame = qobject_cast<QGroupBox*>(w); frame && !frame->title().isEmpty()) {
      if (frame->fontMetrics().horizontalAdvance(frame->title()) + 16 > frame->width()) cut << frame->title();
    }
  }
  return cut;
}

// The demo's dictionary file (a platform path may be a POSIX one): English, French, German.
inline std::u16string DemoDictionary() {
  return QStringLiteral(NORRIK_DEMO_ROOT "/drive_c/Lumetra/Wrenchbay6/Wrenchbay6.xml").toStdU16String();
}

}  // namespace shelltest
