// frmModuleSelector, the modal "Module Selection" dialog: the user chooses the modules an
// integrated application runs on. One row per module requirement (its type, minimum, maximum,
// a selector of the main unit's slots and, with the expansion unit, a one-slot selector of its
// own); modules in use show as red place-holders. Start is offered only while every
// requirement's choice lies between its minimum and maximum; it appends the chosen modules to
// the application's launch parameters (main-unit choices row by row, then the expansion unit's)
// and, when asked, stores the choice so that it is proposed next time.
//
// The opener loads the dialog (Form_Load), sets ModuleUnitPresent, calls BuildForm, sets
// oIntegApp and oIntegAppParams, calls BuildModules, shows it modally and reads CancelClose
// once it is hidden. Start and Cancel only hide it; the close box is Cancel. Nothing reaches the
// model before Start.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/dictionary.h"
#include "platform/forms/lumetra_controls.h"
#include "platform/hullplan/hullplan.h"
#include "shell/mainwindow/controls/module_selector.h"
#include "shell/startup/main_window.h"

class CShell;

// What the presenter asks of its view.
class IModuleSelectorView {
 public:
  virtual ~IModuleSelectorView() = default;
  virtual void StateChanged() = 0;
  // Rows were added: the view makes widgets for them.
  virtual void RowsBuilt() = 0;
  // Hides the dialog: its modal show returns.
  virtual void Hide() = 0;
};

class CModuleSelectorDialog {
 public:
  static constexpr LONG kHelpContext = 10004020;
  static constexpr LONG kMaxRows = 8;
  // A maximum that means no limit.
  static constexpr LONG kNoLimit = 30000;

  // One row's controls.
  struct Row {
    norrik::forms::LumetraPanel panDescr, panMin, panMax;
    ModuleSelector mosSelector;
    ModuleSelector mosModuleUnitSelector;
    bool maxIsInfinity = false;  // panMax shows the infinity sign
  };

  // One row's record, filled by BuildModules.
  struct RowData {
    std::u16string description;
    LONG minimum = 0;
    LONG maximum = 0;
    std::u16string mainAvailable, unitAvailable, mainInUse, unitInUse, mainSelected, unitSelected;
    std::array<LONG, 8> mainButtonMap{};  // candidate position (from 1) per button 1 to 8
    std::array<LONG, 8> unitButtonMap{};
  };

  CModuleSelectorDialog(CShell& shell, IMainWindow& main);
  CModuleSelectorDialog(const CModuleSelectorDialog&) = delete;
  CModuleSelectorDialog& operator=(const CModuleSelectorDialog&) = delete;

  void SetView(IModuleSelectorView* view) { m_view = view; }

  // ---- public members ----
  bool CancelClose = true;
  bool ModuleUnitPresent = false;
  std::shared_ptr<Hullplan::IIntegratedAppEx> oIntegApp;
  std::shared_ptr<Hullplan::IModuleList> oIntegAppParams;
  // Lays out rows for `lNbItems` requirements (1 to 8 shown) of a unit of `lNbSlots` slots
  // (2 to 8). A failure is logged; the row table is sized all the same.
  void BuildForm(LONG lNbItems, LONG lNbSlots);
  // Fills the rows from the application's requirements and the platform's units. Each failing
  // step is logged and building goes on with the next.
  void BuildModules();
  void UpdateInterface();

  // ---- state the view draws (places in twips) ----
  norrik::forms::Translator IvTranslator1;
  std::u16string Caption = u"Module Selection";
  std::array<std::u16string, 4> lblSelect;
  std::array<norrik::forms::LumetraPanel, 5> panHeader;
  std::vector<std::unique_ptr<Row>> rows;  // the rows shown, at most 8
  norrik::forms::LumetraPanel panModuleDescription;
  norrik::forms::CheckBox chkSaveSelection;
  norrik::forms::PushButton pbHelp, pbStart, pbCancel;
  LONG FormWidth = 10515;
  LONG FormHeight = 3675;
  static constexpr LONG kBottomPanelHeight = 1200;  // Picture1
  static constexpr LONG kFrameHeight = 465;          // caption and borders

  // The row table: one record per requirement.
  const std::vector<RowData>& RowTable() const { return m_rows; }

  // ---- handlers ----
  void Form_Load();
  void pbStart_Click();
  void pbCancel_Click();
  void pbHelp_Click();
  void Form_KeyDown(int keyCode, int shift);
  // The close box: Cancel.
  void Form_QueryUnload() { pbCancel_Click(); }

 private:
  Row& AddRow();
  void ReEvaluateStart();
  void SelectorButtonClick(std::size_t row, bool expansion, LONG button);
  void CloseHelp();
  void Hide();
  void Changed();
  void TranslateHeaders();

  CShell& m_shell;
  IMainWindow& m_main;
  IModuleSelectorView* m_view = nullptr;
  std::vector<RowData> m_rows;
  bool m_bHelpOpened = false;
};
