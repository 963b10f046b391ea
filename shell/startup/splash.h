// The start-up screen frmSplash: its state and handlers. The view draws this state, forwards
// the timer, clicks and key presses, and is told when the state changed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/forms/dictionary.h"
#include "platform/hullplan/hullplan.h"
#include "shell/startup/main_window.h"

class CShell;

// What the presenter asks of its view.
class ISplashView {
 public:
  virtual ~ISplashView() = default;
  virtual void Show() = 0;
  virtual void StateChanged() = 0;  // redraw from the presenter's state (and translate)
  virtual void SetTimerEnabled(bool enabled, int intervalMs) = 0;
  virtual void FocusPassword() = 0;
  virtual void BringToFront() = 0;
};

class CSplash final : public IProgressForm {
 public:
  explicit CSplash(CShell& shell);
  ~CSplash();
  // The unload: releases m_oShellConfig, m_oHullplan and m_oShell in that order and stops the
  // timer. The host calls it and destroys the presenter once its handlers have returned.
  void Form_Unload();
  CSplash(const CSplash&) = delete;
  CSplash& operator=(const CSplash&) = delete;

  void SetView(ISplashView* view) { m_view = view; }

  // ---- state the view draws ----
  std::shared_ptr<Hullplan::_CModel> m_oShell;
  std::shared_ptr<Hullplan::IModel> m_oHullplan;
  std::shared_ptr<Hullplan::IShellConfig> m_oShellConfig;
  bool m_bStarted = false;
  bool m_bShown = false;
  bool tmrStartEnabled = false;
  FlatProgressBar bar{0, 10, true};
  bool lblStartingUpVisible = true;
  bool loginBoxVisible = false;  // lblID, txtID, both pbLogin and shpPWRect
  std::u16string txtID;
  bool pbLoginEnabled[2] = {true, false};
  norrik::forms::Translator IvTranslator1;

  FlatProgressBar& pbarStartup() override { return bar; }
  void ProgressChanged() override { Changed(); }

  // ---- members ----
  void Form_Load();
  void put_HullplanObj(std::shared_ptr<Hullplan::_CModel> model);
  void StartSplashScreen();

  // ---- handlers ----
  void tmrStart_Timer();
  void pbLogin_Click(int index);
  void txtID_Change(const std::u16string& text);
  void txtID_Click();
  void txtID_KeyPress(int keyAscii);

 private:
  void InitLanguage();
  void RequestInstrumentControl(IMainWindow& main, Hullplan::IPlatform& platform);
  void Changed();

  CShell& m_shell;
  ISplashView* m_view = nullptr;
};
