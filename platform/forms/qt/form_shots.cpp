#include "platform/forms/qt/form_shots.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <cstdlib>

namespace norrik::forms {

namespace {
constexpr char kPending[] = "norrikPicturePending";
constexpr int kUnattendedAnswerMs = 1000;
}  // namespace

void ScheduleFormPicture(QWidget& form, const QString& name) {
  const char* folder = std::getenv("NORRIK_SCREENSHOTS");
  if (!folder || !*folder || form.property(kPending).toBool()) return;
  form.setProperty(kPending, true);
  const QString path = QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png"));
  QPointer<QWidget> target(&form);
  QTimer::singleShot(0, &form, [target, path] {
    if (!target) return;
    target->setProperty(kPending, false);
    if (!target->isVisible()) return;
    // The pictures' own folder is made, never its parents: one named inside a platform root
    // that has gone must not bring the root back.
    QDir().mkdir(QFileInfo(path).absolutePath());
    target->grab().save(path, "PNG");
  });
}

void AnswerUnattended(QDialog& dialog, std::function<void()> defaultButton) {
  if (!std::getenv("NORRIK_UNATTENDED")) return;
  QTimer::singleShot(kUnattendedAnswerMs, &dialog, std::move(defaultButton));
}

}  // namespace norrik::forms
