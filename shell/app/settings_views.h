// The Qt views of the settings dialogs (frmSettings, frmPCSettings) and of frmConfirmRestart.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <array>
#include <utility>
#include <vector>

#include "shell/settings/frm_confirm_restart.h"
#include "shell/settings/frm_settings.h"

class BranchpickerWidget;
class UpDownListView;

class SettingsView : public QDialog, public ISettingsView {
 public:
  // The presenter is kept by reference. The constructor registers the view with it, and the
  // destructor unregisters it.
  explicit SettingsView(CSettingsDialog& presenter, QWidget* owner);
  ~SettingsView() override;
  void StateChanged() override;
  void Hide() override;
  void FocusClose() override;
  // The tree selector control of the "Startup" tab.
  IDispatch* TreeControl() const;
  // The tree belongs to its Qt parent, so the pointer is valid only as long as this view.
  BranchpickerWidget* Tree() const { return m_tree; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPushButton* Button(QWidget* parent, const QString& text, std::function<void()> click);
  // A frame or a label whose caption is translated with the dialog.
  QGroupBox* Frame(QWidget* parent, const char16_t* caption);
  QLabel* Caption(QWidget* parent, const char16_t* caption);
  QSlider* Slider(QWidget* parent, norrik::forms::Glider& glider);
  void Picture();

  CSettingsDialog& m_presenter;
  QTabWidget* m_tabs;
  QTimer m_timer;
  // m_help stays null on a PC. The other three get their values in the constructor, before
  // StateChanged first uses them.
  QPushButton *m_help = nullptr, *m_close, *m_apply, *m_default;
  std::array<QSlider*, 2> m_bc{};
  QSlider* m_volume;
  UpDownListView* m_colors;
  // Entry 0 is the language and entry 1 the keyboard, which is null on a PC.
  std::array<UpDownListView*, 2> m_languages{};
  QWidget* m_header;
  std::array<QLabel*, 5> m_fields{};  // year, month, day, hour, minutes
  QPushButton* m_yearDown = nullptr;
  QCheckBox* m_softKb = nullptr;
  std::array<QRadioButton*, 2> m_start{};
  BranchpickerWidget* m_tree;
  struct Sink;
  Sink* m_sink = nullptr;
  // True while StateChanged writes to the widgets; signal handlers that test it then ignore what
  // they receive.
  bool m_updating = false;
  // Each caption is the untranslated text, kept as a bare pointer and used as the key at every
  // StateChanged. Pass string literals, not the buffer of a temporary string.
  std::vector<std::pair<QGroupBox*, const char16_t*>> m_frames;
  std::vector<std::pair<QLabel*, const char16_t*>> m_labels;
};

class ConfirmRestartView : public QDialog {
 public:
  ConfirmRestartView(CConfirmRestart& presenter, QWidget* owner);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  CConfirmRestart& m_presenter;
};

// The settings dialogs' host on Qt.
class QtSettingsHost : public ISettingsHost {
 public:
  // `showHelp` shows a help file's topic (the shell's help call, which tells a missing topic).
  QtSettingsHost(std::shared_ptr<Hullplan::IPlatformClasses> classes, QWidget* owner,
                 std::function<void(const std::u16string& helpFile, LONG contextId)> showHelp)
      : m_classes(std::move(classes)), m_owner(owner), m_showHelp(std::move(showHelp)) {}
  // The pointer is dereferenced without a test, so the host must be built with a non-null one.
  Hullplan::IPlatformClasses& Classes() override { return *m_classes; }
  void LoadSettingsDialog(CSettingsDialog& dialog) override;
  void ShowSettingsDialog(CSettingsDialog& dialog) override;
  void UnloadSettingsDialog() override;
  bool ConfirmRestart(CSettingsDialog& owner) override;
  void ShowHelp(const std::u16string& helpFile, LONG contextId) override;
  void CloseSettingsDialog() override;
  // Takes effect for the next dialog that is created; an open one keeps its parent.
  void SetOwner(QWidget* owner) { m_owner = owner; }

 private:
  std::shared_ptr<Hullplan::IPlatformClasses> m_classes;
  QWidget* m_owner;
  std::function<void(const std::u16string&, LONG)> m_showHelp;
  // Set by LoadSettingsDialog and emptied when ShowSettingsDialog finishes or UnloadSettingsDialog
  // is called. ShowSettingsDialog does nothing while it is empty.
  std::unique_ptr<SettingsView> m_view;
  // Not owned: it points to a local of ConfirmRestart and is null except while that dialog runs.
  ConfirmRestartView* m_confirm = nullptr;
};
