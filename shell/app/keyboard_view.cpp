/*
 * Lays out the keyboard and brings two ways of typing together in m_typing. A touched key changes
 * m_typing, and Refresh then writes its captions, Shift state and text into the widgets; an edit
 * in the text box reaches m_typing through textChanged. Text() picks the typed or the given text
 * by how the dialog ended.
 */
#include "shell/app/keyboard_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/forms/qt/form_shots.h"
#include "shell/app/startup_views.h"
#include "shell/app/view_helpers.h"

namespace {

// A key is a finger wide: 11 keys and their gaps fill the 800-pixel screen's width.
constexpr int kKeyWidth = 62, kKeyHeight = 56, kGap = 6;

// A key's caption as a button shows it: "&" would otherwise underline the next character.
QString Caption(char16_t c) {
  return c == u'&' ? QStringLiteral("&&") : QString(QChar(c));
}

}  // namespace

OnScreenKeyboardDialog::OnScreenKeyboardDialog(const KeyboardRequest& request,
                                               const std::function<std::u16string(const std::u16string&)>& translate)
    : m_original(request.text), m_typing(Hullplan::KeyboardLayoutFor(request.layout), request.text) {
  setObjectName(QStringLiteral("frmKeyboard"));
  // Without a translator the English texts are shown as they stand.
  auto tr = [&](const char16_t* text) { return Q(translate ? translate(text) : std::u16string(text)); };
  const QString title = request.title.empty() ? tr(u"Keyboard") : Q(request.title);
  setWindowTitle(title);
  QFont keyFont = font();
  keyFont.setPixelSize(20);
  setFont(keyFont);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(kGap);
  layout->addWidget(new QLabel(title, this));

  auto* top = new QHBoxLayout;
  top->setSpacing(kGap);
  m_text = new QLineEdit(Q(request.text), this);
  m_text->setMinimumHeight(kKeyHeight - 8);
  // Only the first character of the mask counts; an empty mask leaves the text readable.
  if (!request.mask.empty()) SetPasswordMask(*m_text, request.mask.front());
  // Refresh's own setText comes back through here too, but ends here, as this handler does not
  // call Refresh.
  QObject::connect(m_text, &QLineEdit::textChanged, this, [this](const QString& text) { m_typing.SetText(U(text)); });
  top->addWidget(m_text, 1);
  QPushButton* ok = AddKey(tr(u"OK"), 2 * kKeyWidth, [this] { accept(); });
  ok->setDefault(true);
  ok->setAutoDefault(true);
  top->addWidget(ok);
  top->addWidget(AddKey(tr(u"Cancel"), 2 * kKeyWidth, [this] { reject(); }));
  layout->addLayout(top);

  const Hullplan::KeyboardLayout& keys = m_typing.Layout();
  for (int row = 0; row < Hullplan::KeyboardLayout::kRows; ++row) {
    auto* line = new QHBoxLayout;
    line->setSpacing(kGap);
    line->addStretch(1);
    // Each key remembers its row and column, not a character, because its character can change
    // with Shift. Both are captured by value, since the loop is over when the key is pressed. The
    // captions stay empty until Refresh.
    for (int column = 0; column < static_cast<int>(keys.keys[static_cast<std::size_t>(row)].size()); ++column)
      line->addWidget(m_keys.emplace_back(CharacterKey{AddKey(QString(), kKeyWidth, [this, row, column] {
                                                         m_typing.Press(row, column);
                                                         Refresh();
                                                       }),
                                                       row, column})
                          .button);
    line->addStretch(1);
    layout->addLayout(line);
  }
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(kGap);
  bottom->addStretch(1);
  m_shift = AddKey(tr(u"Shift"), 2 * kKeyWidth + kGap, [this] {
    m_typing.ToggleShift();
    Refresh();
  });
  m_shift->setCheckable(true);
  bottom->addWidget(m_shift);
  // Wide keys include the gaps they span: here 5 x 62 + 4 x 6 = 334. With Shift at 130, Backspace
  // at 198 and two gaps, the row is 674 pixels wide, as are ten character keys.
  bottom->addWidget(AddKey(tr(u"Space"), 5 * kKeyWidth + 4 * kGap, [this] {
    m_typing.Space();
    Refresh();
  }));
  bottom->addWidget(AddKey(tr(u"Backspace"), 3 * kKeyWidth + 2 * kGap, [this] {
    m_typing.Backspace();
    Refresh();
  }));
  bottom->addStretch(1);
  layout->addLayout(bottom);

  layout->setSizeConstraint(QLayout::SetFixedSize);
  // The order matters: the dialog must have its final size before it is centred.
  Refresh();
  adjustSize();
  Centre(*this);
  norrik::forms::AnswerUnattended(*this, [this] { accept(); });
}

QPushButton* OnScreenKeyboardDialog::AddKey(const QString& text, int width, std::function<void()> press) {
  auto* key = new QPushButton(text, this);
  key->setFixedSize(width, kKeyHeight);
  // The text box keeps the focus, so that a real keyboard's Enter still means OK.
  key->setFocusPolicy(Qt::NoFocus);
  QObject::connect(key, &QPushButton::clicked, this, [press = std::move(press)] { press(); });
  return key;
}

void OnScreenKeyboardDialog::Refresh() {
  for (const CharacterKey& key : m_keys) key.button->setText(Caption(m_typing.Key(key.row, key.column)));
  // A click has already flipped the checkable button by itself; this puts it back in line with
  // m_typing.
  m_shift->setChecked(m_typing.Shifted());
  // Written only when different, as setText clears the box's undo history. The cursor then goes to
  // the end without a selection.
  if (U(m_text->text()) != m_typing.Text()) m_text->setText(Q(m_typing.Text()));
  m_text->end(false);
}

std::u16string OnScreenKeyboardDialog::Text() const {
  // The result is Rejected until OK is pressed, so "12" edited to "125" and then cancelled gives
  // "12".
  return result() == QDialog::Accepted ? m_typing.Text() : m_original;
}

void OnScreenKeyboardDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_text->setFocus();
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmKeyboard"));
}
