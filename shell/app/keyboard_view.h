// The on-screen keyboard: the text box (masked when a mask is given) over the keys of the layout
// the request names, big enough for a finger on the instrument's 800 x 600 screen, with Shift,
// Backspace, the space bar, OK and Cancel. The keys type into the keyboard's own text; a real
// keyboard types into the box as well.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <vector>

#include "platform/hullplan/keyboard_layouts.h"
#include "shell/startup/shell_host.h"

class OnScreenKeyboardDialog : public QDialog {
 public:
  // `translate` gives the texts of Shift, Backspace, the space bar, OK and Cancel in the shell's
  // language.
  OnScreenKeyboardDialog(const KeyboardRequest& request,
                         const std::function<std::u16string(const std::u16string&)>& translate);
  // The text typed, once OK closed the keyboard; the text it was given otherwise.
  std::u16string Text() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct CharacterKey {
    QPushButton* button;
    int row, column;
  };
  QPushButton* AddKey(const QString& text, int width, std::function<void()> press);
  void Refresh();

  std::u16string m_original;
  Hullplan::KeyboardTyping m_typing;
  QLineEdit* m_text;
  std::vector<CharacterKey> m_keys;
  QPushButton* m_shift = nullptr;
};
