// Rendering a widget to a PNG file without a display (under QT_QPA_PLATFORM=offscreen too),
// for programs that show a form to a person as a picture and for tests that keep one.
#pragma once

#include <QString>
#include <QWidget>

namespace norrik::forms {

// Lays the widget out, lets pending posted work (deferred rebuilds) run once, and writes what
// it shows to `path` as PNG, making the file's folder when it is missing. False when the file
// cannot be written.
bool RenderToPng(QWidget& widget, const QString& path);

}  // namespace norrik::forms
