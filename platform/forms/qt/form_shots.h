// Headless runs of the GUI programs: pictures of the forms and dialogs that answer themselves.
//
// NORRIK_SCREENSHOTS=DIR: a form calls ScheduleFormPicture when it is shown and after it
// changed; once control is back in the event loop, what it shows is written to DIR/<name>.png
// (the last picture wins). NORRIK_UNATTENDED (set to anything): a modal dialog given to
// AnswerUnattended takes its default button after a second, so no run waits for a person.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>

namespace norrik::forms {

// Writes `form`'s picture to $NORRIK_SCREENSHOTS/`name`.png soon, if that is set and the form
// is visible then. Several calls before the picture is taken give one picture.
void ScheduleFormPicture(QWidget& form, const QString& name);

// When NORRIK_UNATTENDED is set, runs `defaultButton` on `dialog` a second after this call
// (if the dialog still exists then).
void AnswerUnattended(QDialog& dialog, std::function<void()> defaultButton);

}  // namespace norrik::forms
