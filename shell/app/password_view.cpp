/*
 * Builds the password dialog's two tabs and keeps them in step with CPasswordDialog, the presenter
 * that holds the state. Edits, clicks, F1 and Esc go to the presenter inside RunGuarded.
 * StateChanged goes the other way and copies the presenter's captions, enabled states and values
 * into the widgets. The fields and check boxes are wired to signals Qt emits for a user's action
 * but not for setText or setChecked, so a redraw does not come back as an edit.
 */
#include "shell/app/password_view.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "platform/forms/qt/form_shots.h"
#include "platform/forms/untrapped_error.h"
#include "shell/app/startup_views.h"
#include "shell/app/view_helpers.h"
#include "shell/startup/frm_exit.h"

namespace {

// 6165 x 5130 twips at 15 twips a pixel.
constexpr int kWidth = 411;
constexpr int kHeight = 342;


}  // namespace

// Both tabs are built before the first StateChanged, which uses their widgets without a null
// check. They are also added before currentChanged is connected, so the signal Qt sends for the
// first page added does not reach the presenter.
PasswordView::PasswordView(CPasswordDialog& presenter) : m_presenter(presenter) {
  setObjectName(QStringLiteral("frmPassword"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(kWidth, kHeight);
  setModal(true);
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSizeF(8.25);
  setFont(font);

  auto* layout = new QVBoxLayout(this);
  m_tabs = new QTabWidget(this);
  m_tabs->addTab(BuildPasswordsTab(), QString());
  m_tabs->addTab(BuildAccessLevelsTab(), QString());
  layout->addWidget(m_tabs, 1);
  QObject::connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
    norrik::forms::RunGuarded([&] {
      // StateChanged may itself switch the tab, and Qt then emits this signal. The presenter's tab
      // already equals `tab` in that case, and the test ends the round trip.
      if (m_presenter.SSTab1.Tab() != tab) m_presenter.SSTab1.SetTab(tab);
    });
  });

  auto* bottom = new QHBoxLayout;
  m_help = new QPushButton(QStringLiteral("?"), this);
  QFont big = m_help->font();
  big.setPointSizeF(14.25);
  m_help->setFont(big);
  m_help->setFixedSize(36, 30);
  m_close = new QPushButton(this);
  // Enter pressed in a password field clicks this button, through QDialog's key handling.
  m_close->setDefault(true);
  bottom->addWidget(m_help);
  bottom->addStretch(1);
  bottom->addWidget(m_close);
  layout->addLayout(bottom);
  QObject::connect(m_help, &QPushButton::clicked, this,
                   [this] { norrik::forms::RunGuarded([&] { m_presenter.pbHelp_Click(); }); });
  QObject::connect(m_close, &QPushButton::clicked, this,
                   [this] { norrik::forms::RunGuarded([&] { m_presenter.pbClose_Click(); }); });
  Centre(*this);
  StateChanged();
  norrik::forms::AnswerUnattended(*this, [this] { m_close->click(); });
}

QWidget* PasswordView::BuildPasswordsTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  m_info[0] = new QLabel(page);
  m_info[0]->setWordWrap(true);
  layout->addWidget(m_info[0]);
  // `lv` 0 is the Administrator level and 1 the Standard level, the order of the titles in
  // StateChanged and of the presenter's `level`.
  for (int lv = 0; lv < 2; ++lv) {
    m_frames[lv] = new QGroupBox(page);
    auto* grid = new QGridLayout(m_frames[lv]);
    for (int i = 0; i < 2; ++i) {
      m_labels[lv][i] = new QLabel(m_frames[lv]);
      m_fields[lv][i] = new QLineEdit(m_frames[lv]);
      SetPasswordMask(*m_fields[lv][i], u'*');
      // QLineEdit has no clicked signal, so eventFilter watches the field for the mouse and calls
      // txtPW_Click.
      m_fields[lv][i]->installEventFilter(this);
      grid->addWidget(m_labels[lv][i], i, 0);
      grid->addWidget(m_fields[lv][i], i, 1);
      // textEdited, unlike textChanged, stays silent on setText, so StateChanged can write the
      // field without a txtPW_Change call.
      QObject::connect(m_fields[lv][i], &QLineEdit::textEdited, this, [this, lv, i](const QString& text) {
        norrik::forms::RunGuarded([&] { m_presenter.txtPW_Change(lv, i, U(text)); });
      });
    }
    m_modify[lv] = new QPushButton(m_frames[lv]);
    m_cancel[lv] = new QPushButton(m_frames[lv]);
    grid->addWidget(m_modify[lv], 0, 2);
    grid->addWidget(m_cancel[lv], 1, 2);
    QObject::connect(m_modify[lv], &QPushButton::clicked, this, [this, lv] {
      norrik::forms::RunGuarded([&] { m_presenter.level[lv].pbPWModify.PerformClick(); });
    });
    QObject::connect(m_cancel[lv], &QPushButton::clicked, this, [this, lv] {
      norrik::forms::RunGuarded([&] { m_presenter.level[lv].pbPWCancel.PerformClick(); });
    });
    layout->addWidget(m_frames[lv]);
  }
  m_apply = new QCheckBox(page);
  layout->addWidget(m_apply);
  QObject::connect(m_apply, &QCheckBox::clicked, this, [this](bool checked) {
    norrik::forms::RunGuarded([&] { m_presenter.chkApplyPassword.SetValue(checked ? 1 : 0); });
  });
  layout->addStretch(1);
  return page;
}

QWidget* PasswordView::BuildAccessLevelsTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  m_info[1] = new QLabel(page);
  layout->addWidget(m_info[1]);
  for (int i = 0; i < 4; ++i) {
    // A heading goes above every second box: i = 0 places heading 0 over boxes 0 and 1, i = 2
    // places heading 1 over boxes 2 and 3.
    if (i % 2 == 0) {
      m_headings[i / 2] = new QLabel(page);
      QFont bold = m_headings[i / 2]->font();
      bold.setBold(true);
      m_headings[i / 2]->setFont(bold);
      layout->addSpacing(6);
      layout->addWidget(m_headings[i / 2]);
      layout->addWidget(SeparatorLine(page));
    }
    m_limits[i] = new QCheckBox(page);
    layout->addWidget(m_limits[i]);
    QObject::connect(m_limits[i], &QCheckBox::clicked, this, [this, i](bool checked) {
      norrik::forms::RunGuarded([&] { m_presenter.chkUserLimit[i].SetValue(checked ? 1 : 0); });
    });
  }
  layout->addStretch(1);
  return page;
}

void PasswordView::StateChanged() {
  const auto& t = m_presenter.IvTranslator1;
  auto tr = [&](const std::u16string& text) { return Q(t.Translate(text)); };
  setWindowTitle(tr(u"Passwords"));
  m_tabs->setTabText(0, tr(m_presenter.SSTab1.TabCaption(0)));
  m_tabs->setTabText(1, tr(m_presenter.SSTab1.TabCaption(1)));
  m_tabs->setTabEnabled(1, m_presenter.accessLevelsAvailable);
  if (m_tabs->currentIndex() != m_presenter.SSTab1.Tab()) m_tabs->setCurrentIndex(m_presenter.SSTab1.Tab());
  m_info[0]->setText(tr(u"Passwords are required for Administrator and Standard levels only. "
                        u"Guest-level users do not require a password."));
  m_info[1]->setText(tr(u"Select the operations allowed to Standard users:"));
  const char16_t* frames[2] = {u"Administrator Level", u"Standard Level"};
  for (int lv = 0; lv < 2; ++lv) {
    const CPasswordDialog::Level& level = m_presenter.level[lv];
    m_frames[lv]->setTitle(tr(frames[lv]));
    m_labels[lv][0]->setText(tr(u"Password:"));
    m_labels[lv][1]->setText(tr(u"Confirm:"));
    for (int i = 0; i < 2; ++i) {
      m_labels[lv][i]->setEnabled(level.editing);
      QLineEdit* field = m_fields[lv][i];
      field->setEnabled(level.editing);
      QPalette pal = field->palette();
      // The colour comes from the dialog's palette, not the field's own, whose Base an earlier
      // pass may have replaced with the Button colour. Reading it from the field would leave a
      // field grey after editing starts again.
      pal.setColor(QPalette::Base, palette().color(level.editing ? QPalette::Base : QPalette::Button));
      field->setPalette(pal);
      // setText moves the cursor to the end. Skipping it for equal text keeps the cursor in place
      // when a redraw follows a keystroke in the middle of the password.
      if (U(field->text()) != level.field[i]) field->setText(Q(level.field[i]));
    }
    m_modify[lv]->setText(tr(level.pbPWModify.Caption));
    m_modify[lv]->setEnabled(level.pbPWModify.Enabled);
    m_cancel[lv]->setText(tr(level.pbPWCancel.Caption));
    m_cancel[lv]->setEnabled(level.pbPWCancel.Enabled);
  }
  m_apply->setText(tr(m_presenter.chkApplyPassword.Caption));
  m_apply->setEnabled(m_presenter.chkApplyPassword.Enabled);
  m_apply->setChecked(m_presenter.chkApplyPassword.Value() == norrik::forms::vbChecked);
  m_headings[0]->setText(tr(u"Wrenchbay 6 "));
  m_headings[1]->setText(tr(u"Wrenchbay Applications"));
  for (int i = 0; i < 4; ++i) {
    m_limits[i]->setText(tr(m_presenter.chkUserLimit[i].Caption));
    m_limits[i]->setChecked(m_presenter.chkUserLimit[i].Value() == norrik::forms::vbChecked);
  }
  m_close->setText(tr(u"Close"));
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmPassword"));
}

// Qt ignores setFocus on a disabled widget, so StateChanged must have drawn the level as being
// edited before this call has an effect.
void PasswordView::FocusPassword(int level) { m_fields[level][0]->setFocus(); }

// Ends the exec() that shows the dialog. The flag is up while done() runs, so that a close event
// arriving meanwhile is accepted without closeEvent sending the presenter another Esc.
void PasswordView::Unload() {
  m_unloading = true;
  done(QDialog::Accepted);
  m_unloading = false;
}

bool PasswordView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    for (int lv = 0; lv < 2; ++lv)
      for (int i = 0; i < 2; ++i)
        if (watched == m_fields[lv][i] && m_fields[lv][i]->isEnabled())
          norrik::forms::RunGuarded([&] { m_presenter.txtPW_Click(lv, i); });
  }
  return QDialog::eventFilter(watched, event);
}

void PasswordView::keyPressEvent(QKeyEvent* event) {
  // The form sees the keys first: F1 and Esc are the presenter's.
  if (event->key() == Qt::Key_F1 || event->key() == Qt::Key_Escape) {
    const int key = event->key() == Qt::Key_F1 ? vbKeyF1 : vbKeyEscape;
    norrik::forms::RunGuarded([&] { m_presenter.Form_KeyDown(key, ShiftBits(event->modifiers())); });
    // QDialog would reject the dialog on Esc by itself. Returning here leaves it to the presenter
    // whether the dialog closes.
    return;
  }
  QDialog::keyPressEvent(event);
}

void PasswordView::closeEvent(QCloseEvent* event) {
  // The close box unloads the dialog as Esc does.
  if (!m_unloading && !m_presenter.unloaded)
    norrik::forms::RunGuarded([&] { m_presenter.Form_KeyDown(vbKeyEscape, 0); });
  // Accepted whatever the presenter did with the Esc. QDialog's own closeEvent, which would call
  // reject(), is not run.
  event->accept();
}

void PasswordView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmPassword"));
}
