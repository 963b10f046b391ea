// The password dialog frmPassword: the Administrator and Standard passwords, password access
// control, and what standard users may do. It keeps no setting of its own: it reads the model's
// settings (the main window's m_oShellConfig, taken anew for each read or write) when it loads
// and writes each change at once.
//
// The dialog never holds a stored password: the model keeps only one-way hashes, so a level in
// viewing shows a fixed mask when its password is set and nothing when none is. Typed passwords
// live in the fields only while their level is editing and go nowhere but the settings' put.
//
// While password access control is on, only an administrator may open it; with control off
// anyone at the unit may (that is how control is first switched on).
//
// No handler traps errors: a failing settings call goes to the caller, and from the view to
// the process's untrapped-error hook.
#pragma once

#include <array>
#include <string>

#include "platform/forms/controls.h"
#include "platform/forms/dictionary.h"
#include "platform/hullplan/hullplan.h"

class CShell;
class IMainWindow;

// What the presenter asks of its view.
class IPasswordView {
 public:
  virtual ~IPasswordView() = default;
  virtual void StateChanged() = 0;
  // Gives the focus to the password field (index 0) of `level`.
  virtual void FocusPassword(int level) = 0;
  // Closes the dialog: its modal show returns.
  virtual void Unload() = 0;
};

class CPasswordDialog {
 public:
  static constexpr LONG kHelpContextF1 = 10006110;
  static constexpr LONG kHelpContextPasswords = 10006120;
  static constexpr LONG kHelpContextAccessLevels = 10006130;
  // What a level in viewing shows for a password that is set, whatever its length.
  static constexpr char16_t kMask[] = u"********";
  static constexpr char16_t kRefusal[] = u"Only an administrator can change passwords.";
  static constexpr int kAdministrator = 0;
  static constexpr int kStandard = 1;

  // One level's frame: its labels, its two fields (0 the password, 1 the confirmation) and its
  // Modify and Cancel buttons.
  struct Level {
    bool editing = false;  // labels, fields and Cancel enabled
    std::array<std::u16string, 2> field;
    norrik::forms::PushButton pbPWModify;
    std::u16string modifyTag;
    norrik::forms::PushButton pbPWCancel;
    std::u16string saved;  // m_sSavedGlobalPW, m_sSavedUserPW: what the field showed before editing
  };

  // `owner` is the main window: its m_oShellConfig is the settings the dialog reads and writes.
  CPasswordDialog(CShell& shell, IMainWindow& owner);
  CPasswordDialog(const CPasswordDialog&) = delete;
  CPasswordDialog& operator=(const CPasswordDialog&) = delete;

  void SetView(IPasswordView* view) { m_view = view; }

  // ---- state the view draws ----
  norrik::forms::Translator IvTranslator1;
  norrik::forms::SSTab SSTab1{{u"Passwords", u"Access Levels"}};
  bool accessLevelsAvailable = false;  // an unavailable tab cannot be selected
  norrik::forms::CheckBox chkApplyPassword;
  std::array<norrik::forms::CheckBox, 4> chkUserLimit;
  std::array<Level, 2> level;  // kAdministrator (txtGlobalPW), kStandard (txtUserPW)
  bool unloaded = false;

  // ---- load ----
  // Translates the dialog; then, when the user may change passwords, fills it from the
  // settings and answers true. Otherwise answers false with nothing read beyond the access
  // rule and nothing written: the caller shows the translated kRefusal instead of the dialog.
  bool Form_Load();

  // ---- handlers ----
  void pbPWModify_Click(int lv);
  void pbPWCancel_Click(int lv);
  // A field's text changed (by typing, or the on-screen keyboard's answer).
  void txtPW_Change(int lv, int index, const std::u16string& text);
  // A click into an enabled field: the on-screen keyboard, where the settings ask for it.
  void txtPW_Click(int lv, int index);
  void pbHelp_Click();
  void pbClose_Click();
  // A key seen by the form first: F1 for help, Esc to unload.
  void Form_KeyDown(int keyCode, int shift);

 private:
  std::shared_ptr<Hullplan::IShellConfig> Config();
  void chkApplyPassword_Click();
  void chkUserLimit_Click(int index);
  void SetPasswordEditMode(int lv);
  void SwapModifyCaption(int lv);
  static std::u16string MaskFor(bool passwordSet);
  void Unload();
  void Changed();

  CShell& m_shell;
  IMainWindow& m_owner;
  IPasswordView* m_view = nullptr;
  bool m_bLoading = false;
};
