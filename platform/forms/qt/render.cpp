/*
 * Shows a widget, drains the events this raises, then grabs it and saves the picture.
 */
#include "platform/forms/qt/render.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>

namespace norrik::forms {

bool RenderToPng(QWidget& widget, const QString& path) {
  widget.ensurePolished();
  if (!widget.isVisible()) widget.show();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  const QFileInfo file(path);
  // Saving makes no folders, so a missing one is made first.
  if (!QDir().mkpath(file.absolutePath())) return false;
  return widget.grab().save(file.absoluteFilePath(), "PNG");
}

}  // namespace norrik::forms
