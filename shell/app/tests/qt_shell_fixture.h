// A shell on Qt's offscreen platform over fake models, and the look-ups its view tests share.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/hullplan/fake_model.h"
#include "shell/app/qt_shell_host.h"
#include "testing/temp_root.h"

namespace shelltest {

// How long a view test waits for a window it expects.
constexpr int kWaitMs = 10000;

// A shell over the Qt host whose start-ups create FakeModels prepared by `prepare`; `last` is
// the newest.
struct QtShell {
  norrik::testing::TempRoot root;
  QtShellHost host;
  std::function<void(Hullplan::FakeState&)> prepare;
  std::shared_ptr<Hullplan::FakeModel> last;
  int models = 0;
  CShell shell{host, [this] {
                 last = std::make_shared<Hullplan::FakeModel>();
                 ++models;
                 if (prepare) prepare(last->State());
                 return last;
               }};
  QtShell() { host.SetShell(&shell); }
};

// The visible top-level window named `name`, or null.
inline QWidget* Form(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == name && top->isVisible()) return top;
  return nullptr;
}

// The first visible child of type T of the visible form `name` (or of any visible form), or null.
template <class T>
T* FindVisible(const char* name = nullptr) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (auto* w = qobject_cast<T*>(top); w && (!name || top->objectName() == name)) return w;
    if (name && top->objectName() != name) continue;
    if (auto* child = top->findChild<T*>()) return child;
  }
  return nullptr;
}

// The child of `form` of type T whose text is `text`, or null.
template <class T>
T* WithText(QWidget& form, const QString& text) {
  for (T* w : form.findChildren<T*>())
    if (w->text() == text) return w;
  return nullptr;
}

// Runs `action` once, as soon as the form `name` is visible (from whatever event loop runs
// then, a modal dialog's included); gives up after kWaitMs.
inline void OnceVisible(const char* name, std::function<void(QWidget&)> action) {
  auto* timer = new QTimer(QCoreApplication::instance());
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    if (QWidget* form = Form(name)) {
      timer->stop();
      timer->deleteLater();
      action(*form);
    } else if (++*tries * 20 > kWaitMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

}  // namespace shelltest
