// Keeping a picture of a widget from a GUI test, for a person to look at: NAME.png in the
// build folder's screenshots/ (GUI test programs get NORRIK_SCREENSHOT_DIR from their
// registration).
#pragma once

#include <QString>
#include <QWidget>

#include "platform/forms/qt/render.h"

namespace norrik::testing {

// Renders `widget` to screenshots/`name`.png; false when the file cannot be written.
inline bool SaveScreenshot(QWidget& widget, const char* name) {
  return norrik::forms::RenderToPng(
      widget, QStringLiteral(NORRIK_SCREENSHOT_DIR "/") + QString::fromUtf8(name) + QStringLiteral(".png"));
}

}  // namespace norrik::testing
