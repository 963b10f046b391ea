/*
 * Runs the dialog in which the user picks modules for an application, one row for each requirement
 * with its minimum and maximum. BuildForm lays out the rows and resets the records, BuildModules
 * then fills the records from the model, and UpdateInterface copies them into the selectors.
 * BuildForm has to come first, because BuildModules appends to the records and reads the check box
 * that BuildForm sets. Changes in a selector lead to ReEvaluateStart, which decides whether Start
 * is enabled. Start puts the chosen modules into oIntegAppParams and sets CancelClose to false,
 * which tells an accepted choice from a cancelled one.
 */
#include "shell/mainwindow/frm_module_selector.h"

#include <algorithm>

#include "platform/forms/untrapped_error.h"
#include "platform/win32/text.h"
#include "shell/startup/frm_exit.h"
#include "shell/startup/log_message.h"
#include "shell/startup/mod_main.h"
#include "shell/startup/window_procedures.h"

using namespace norrik::forms;

namespace {

constexpr LONG kPixel = kTwipsPerPixel;

std::u16string Decimal(long long n) { return norrik::Utf8ToUtf16(std::to_string(n)); }

// The bold flag and the numeric weight are set together so that they agree, whichever of the two a
// drawing routine reads.
FontDesc Tahoma(bool bold, double size = 8.25) {
  FontDesc f;
  f.name = u"Tahoma";
  f.size = size;
  f.bold = bold;
  f.weight = bold ? 700 : 400;
  return f;
}

void Place(ControlPlace& c, LONG left, LONG top, LONG width, LONG height) {
  c.Left = left, c.Top = top, c.Width = width, c.Height = height;
}

// Every entry ends in a semicolon, so slots 0 and 3 give "0;3;" until TrimList takes the last one
// off and leaves "0;3".
void Append(std::u16string& list, LONG slot) { list += Decimal(slot) + u";"; }
void TrimList(std::u16string& list) {
  if (!list.empty() && list.back() == u';') list.pop_back();
}

// The button numbers of a selection text, ascending.
std::vector<LONG> Buttons(const std::u16string& selected) {
  // The semicolon added to the text closes the last number, so "3;1" is read as 3 and 1 and
  // returned as 1, 3. The flag `any` tells a number from an empty gap: ";;" yields nothing, while
  // "0" still yields 0. Repeated numbers stay repeated.
  std::vector<LONG> out;
  LONG n = 0;
  bool any = false;
  for (char16_t c : selected + u";") {
    if (c >= u'0' && c <= u'9') {
      n = n * 10 + (c - u'0');
      any = true;
    } else {
      if (any) out.push_back(n);
      n = 0;
      any = false;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Sets up the fixed texts, the handlers and a single row; the other rows come with BuildForm.
// Start begins disabled and is enabled only by ReEvaluateStart.
CModuleSelectorDialog::CModuleSelectorDialog(CShell& shell, IMainWindow& main) : m_shell(shell), m_main(main) {
  lblSelect = {u"Select the modules for this application:",
               u"Min.: Indicates the minimum number of modules required to run the application.",
               u"Max.: Indicates the maximum number of modules allowed to run the application.",
               u"If a module is already in use, it is identified by a red letter."};
  // Places in twips, with two pixels between the columns: Description ends at 150 + 3000 = 3150
  // and Min begins at 3180. BuildForm shifts the columns once the width of the selectors is known.
  const struct {
    LONG left, width;
    const char16_t* caption;
    bool centred;
  } headers[] = {{150, 3000, u"Description", false}, {3180, 510, u"Min", true}, {3720, 510, u"Max", true},
                 {4275, 5415, u"Slot Recept.", false}, {9720, 675, u"Tessel", true}};
  for (std::size_t i = 0; i < panHeader.size(); ++i) {
    Place(panHeader[i], headers[i].left, 1380, headers[i].width, 420);
    panHeader[i].Caption = headers[i].caption;
    panHeader[i].Centered = headers[i].centred;
    panHeader[i].Font = Tahoma(true);
  }
  Place(panModuleDescription, 150, 60, 10200, 300);
  panModuleDescription.Font = Tahoma(false);
  chkSaveSelection.Caption = u"Keep current selection for automatic startup.";
  pbHelp.Caption = u"?";
  pbStart.Caption = u"Start";
  pbStart.Enabled = false;
  pbCancel.Caption = u"Cancel";
  pbStart.Click = [this] { pbStart_Click(); };
  pbCancel.Click = [this] { pbCancel_Click(); };
  pbHelp.Click = [this] { pbHelp_Click(); };
  // This row serves as the pattern for all later ones and is kept for good, since BuildForm and
  // UpdateInterface read rows[0] without checking that it exists.
  Row& first = AddRow();
  Place(first.panDescr, 150, 1845, 3000, 615);
  Place(first.panMin, 3180, 1845, 510, 615);
  Place(first.panMax, 3720, 1845, 510, 615);
  IvTranslator1.OnRetranslate([this] {
    TranslateHeaders();
    Changed();
  });
}

void CModuleSelectorDialog::TranslateHeaders() {
  // The receptacle's header carries the slot count and is named where the form is built.
  static constexpr const char16_t* kCaptions[] = {u"Description", u"Min", u"Max", nullptr, u"Tessel"};
  for (std::size_t i = 0; i < panHeader.size(); ++i)
    if (kCaptions[i] != nullptr) panHeader[i].Caption = IvTranslator1.Translate(kCaptions[i]);
}

// Rows are held by unique_ptr, so the returned reference stays valid when the vector grows.
// BuildForm depends on this: it keeps references into the first row while it adds others.
CModuleSelectorDialog::Row& CModuleSelectorDialog::AddRow() {
  const std::size_t index = rows.size();
  auto row = std::make_unique<Row>();
  row->panDescr.Font = row->panMin.Font = row->panMax.Font = Tahoma(false);
  row->panMin.Centered = row->panMax.Centered = true;
  row->mosSelector.SetBorderStyle(2);
  row->mosModuleUnitSelector.SetNbSlotsInUnit(1);
  row->mosModuleUnitSelector.SetBorderStyle(2);
  // The handlers capture the row's number, not its address. It stays right because rows are added
  // and removed only at the end of the vector.
  row->mosSelector.ButtonClick = [this, index](LONG n) { SelectorButtonClick(index, false, n); };
  row->mosModuleUnitSelector.ButtonClick = [this, index](LONG n) { SelectorButtonClick(index, true, n); };
  row->mosSelector.Change = [this] { ReEvaluateStart(); };
  row->mosModuleUnitSelector.Change = [this] { ReEvaluateStart(); };
  rows.push_back(std::move(row));
  return *rows.back();
}

void CModuleSelectorDialog::Form_Load() {
  IvTranslator1.Dict().Load(m_shell.DictionaryPath);
  IvTranslator1.SetLanguage(m_shell.CurrentLanguage);
  TranslateHeaders();
  // Closing counts as a cancel unless pbStart_Click runs to its end and sets this to false.
  CancelClose = true;
  Changed();
}

void CModuleSelectorDialog::BuildForm(LONG lNbItems, LONG lNbSlots) {
  LogMessage(kLogInformation, 0,
             u"Entering frmModuleSelector_BuildForm(" + Decimal(lNbItems) + u", " + Decimal(lNbSlots) + u")");
  // At least one row is built even for zero items. Requirements beyond the row limit get no row on
  // the screen, but BuildModules still keeps records for them.
  const LONG nbRows = std::clamp<LONG>(lNbItems, 1, kMaxRows);
  try {
    Row& first = *rows[0];
    const LONG pitch = first.panDescr.Height + 2 * kPixel;
    // A selector shows 2 to 8 slots: a count of 1 becomes 2 and a count of 12 becomes 8.
    const LONG slots = std::clamp<LONG>(lNbSlots, 2, 8);
    first.mosSelector.SetNbSlotsInUnit(slots);
    const LONG rightEdge = panModuleDescription.Left + panModuleDescription.Width;
    ControlPlace& main = first.mosSelector.Placement;
    ControlPlace& unit = first.mosModuleUnitSelector.Placement;
    main.Top = unit.Top = first.panDescr.Top;
    // The selectors are set from the right edge leftwards. With an expansion unit its selector
    // takes the edge and the main one stands two pixels to its left; without one the main selector
    // takes the edge itself.
    if (ModuleUnitPresent) {
      unit.Visible = panHeader[4].Visible = true;
      panHeader[4].Width = unit.Width;
      panHeader[4].Left = rightEdge - panHeader[4].Width;
      unit.Left = panHeader[4].Left;
      main.Left = unit.Left - 2 * kPixel - main.Width;
    } else {
      unit.Visible = panHeader[4].Visible = false;
      main.Left = rightEdge - main.Width;
    }
    panHeader[3].Left = main.Left;
    panHeader[3].Width = main.Width;
    panHeader[3].Caption = Decimal(slots) + u"-" + IvTranslator1.Translate(u"Slot Recept.");
    // Each place derives from the one just set, so the order matters, and Description gets the
    // width left over. At 15 twips a pixel, a main selector at 4275 puts Max at 3735 and Min at
    // 3195, and Description becomes 3195 - 30 - 150 = 3015 wide.
    panHeader[2].Left = panHeader[3].Left - 2 * kPixel - panHeader[2].Width;
    panHeader[1].Left = panHeader[2].Left - 2 * kPixel - panHeader[1].Width;
    panHeader[0].Width = panHeader[1].Left - 2 * kPixel - panHeader[0].Left;
    first.panDescr.Width = panHeader[0].Width;
    first.panMin.Left = panHeader[1].Left;
    first.panMax.Left = panHeader[2].Left;
    while (static_cast<LONG>(rows.size()) > nbRows) rows.pop_back();
    for (LONG r = static_cast<LONG>(rows.size()); r < nbRows; ++r) {
      Row& row = AddRow();
      const Row& above = *rows[static_cast<std::size_t>(r - 1)];
      row.panDescr = first.panDescr;
      row.panMin = first.panMin;
      row.panMax = first.panMax;
      // With a height of 615 and 15 twips a pixel the pitch is 645, so the rows stand at 1845,
      // 2490, 3135 and so on.
      row.panDescr.Top = row.panMin.Top = row.panMax.Top = above.panDescr.Top + pitch;
      row.mosSelector.SetNbSlotsInUnit(slots);
      row.mosSelector.Placement = main;
      row.mosModuleUnitSelector.Placement = unit;
      row.mosSelector.Placement.Top = row.mosModuleUnitSelector.Placement.Top = row.panDescr.Top;
    }
    const Row& last = *rows.back();
    FormHeight = last.panDescr.Top + last.panDescr.Height + kBottomPanelHeight + kFrameHeight;
    chkSaveSelection.SetValue(m_main.m_oShellConfig->KeepModuleSelection() ? vbChecked : vbUnchecked);
  } catch (...) {
    const auto e = DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in frmModuleSelector_BuildForm");
  }
  // Done even after a logged failure above, so that no lists or button maps of an earlier
  // application remain.
  m_rows.assign(static_cast<std::size_t>(nbRows), RowData{});
  if (m_view) m_view->RowsBuilt();
  Changed();
}

void CModuleSelectorDialog::BuildModules() {
  // Each step that fails is logged and building goes on with the next.
  auto step = [](auto&& body) {
    try {
      body();
    } catch (...) {
      const auto e = DescribeCurrentException();
      LogMessage(kLogError, e.hr, e.description + u" in frmModuleSelection_BuildModule");
    }
  };
  LogMessage(kLogInformation, 0, u"Entering frmModuleSelector_BuildModules...");
  std::shared_ptr<Hullplan::IModuleSpecCollection> specs;
  LONG count = 0;
  // If this fails, the count stays 0 and the loop over the requirements does not run.
  step([&] {
    specs = oIntegApp->ModuleSpecs();
    count = specs->Count();
  });
  LogMessage(kLogInformation, 0, u"Number of items in ModuleSpecs = " + Decimal(count));
  // Every requirement has a record, so that Start weighs those past the eighth too.
  if (static_cast<LONG>(m_rows.size()) < count) m_rows.resize(static_cast<std::size_t>(count));

  // The stored choice of this application, when keeping is on.
  std::shared_ptr<Hullplan::IModuleSelection> stored;
  // `stored` stays null when keeping is off, the store is empty or the application has no entry;
  // then no module is preselected.
  step([&] {
    if (chkSaveSelection.Value() != vbChecked) return;
    auto store = m_main.m_oHullplan->ModuleSelections();
    if (store->Count() < 1) return;
    if (auto entry = store->Item(oIntegApp->Name())) stored = entry->Selection();
  });
  // Unit numbers and whether each is the expansion unit.
  std::vector<std::pair<LONG, bool>> units;
  // A failure midway keeps the units read so far; modules of the others are then logged and left
  // out below.
  step([&] {
    auto all = m_main.m_oShellPlatform->Units();
    for (LONG u = 1; u <= all->Count(); ++u) {
      auto unit = all->Item(u);
      units.emplace_back(unit->UnitNumber(), unit->TypeId() == Hullplan::kExpansionUnitTypeId);
    }
  });

  for (LONG k = 1; k <= count; ++k) {
    RowData& row = m_rows[static_cast<std::size_t>(k - 1)];
    step([&] {
      auto spec = specs->Item(k);
      const LONG min = spec->Min(), max = spec->Max();
      LogMessage(kLogInformation, 51966, u"Module Type = " + spec->ModuleType());
      LogMessage(kLogInformation, 51966, u"Min. = " + Decimal(min));
      LogMessage(kLogInformation, 51966, u"Max. = " + Decimal(max));
      row.description = spec->ModuleType();
      row.minimum = min;
      // A maximum below 1 means no limit, and one below the minimum is raised to it. With a
      // minimum of 2, a maximum of 0 gives no limit, 1 gives 2, and 4 stays 4.
      row.maximum = max < 1 ? kNoLimit : (max < min ? min : max);
      auto candidates = spec->Modules();
      const LONG n = candidates->Count();
      for (LONG p = 1; p <= n; ++p) {
        // A step of its own for each candidate, so that one unreadable module costs only itself
        // and not the rest of the requirement.
        step([&] {
          auto c = candidates->Item(p);
          const std::u16string name = c->Name();
          const LONG unitNumber = c->UnitNumber();
          const LONG slot = c->Position()->SlotIndex();
          LogMessage(kLogInformation, 0,
                     u"-- Module: " + name + u" [" + Decimal(unitNumber) + u"-" + Decimal(slot) + u"]");
          // Empty while no unit matches; otherwise it says whether the module goes to the
          // expansion selector or to the main one.
          std::optional<bool> expansion;
          for (const auto& [number, isExpansion] : units)
            if (number == unitNumber) expansion = isExpansion;
          // A module of no known unit, or outside the slots a selector has, has no button to
          // stand on: it is left out rather than taking another module's place.
          if (!expansion) {
            LogMessage(kLogError, 0, u"Module " + name + u" is in no unit of the platform" +
                                         u" in frmModuleSelection_BuildModule");
            return;
          }
          if (slot < 0 || slot > 7) {
            LogMessage(kLogError, 0, u"Module " + name + u" is in slot " + Decimal(slot) +
                                         u", outside the unit, in frmModuleSelection_BuildModule");
            return;
          }
          // A module whose use cannot be read is taken as in use: offering it could take a
          // module from a running application.
          bool free = false;
          try {
            free = c->State2() == 0;
          } catch (...) {
            const auto e = DescribeCurrentException();
            LogMessage(kLogError, e.hr, e.description + u" in frmModuleSelection_BuildModule");
          }
          std::u16string& available = *expansion ? row.unitAvailable : row.mainAvailable;
          std::u16string& inUse = *expansion ? row.unitInUse : row.mainInUse;
          std::u16string& selected = *expansion ? row.unitSelected : row.mainSelected;
          if (free) {
            // The available and in-use lists count slots from 0, the selected list counts buttons
            // from 1: a stored free module in slot 3 adds "3;" here and "4;" to the selection.
            Append(available, slot);
            if (stored && stored->Item(Decimal(c->ModuleId()))) Append(selected, slot + 1);
          } else {
            // A stored module that is in use now is not preselected.
            Append(inUse, slot);
          }
          (*expansion ? row.unitButtonMap : row.mainButtonMap)[static_cast<std::size_t>(slot)] = p;
        });
      }
    });
    for (auto* list : {&row.mainAvailable, &row.unitAvailable, &row.mainInUse, &row.unitInUse,
                       &row.mainSelected, &row.unitSelected})
      TrimList(*list);
    ReEvaluateStart();
  }
  step([&] { UpdateInterface(); });
}

void CModuleSelectorDialog::UpdateInterface() {
  // Bounded by both sizes, since there can be more records than rows on the screen.
  for (std::size_t r = 0; r < rows.size() && r < m_rows.size(); ++r) {
    Row& row = *rows[r];
    const RowData& data = m_rows[r];
    row.panDescr.Caption = data.description;
    row.panMin.Caption = Decimal(data.minimum);
    row.maxIsInfinity = data.maximum == kNoLimit;
    // No limit shows the infinity sign, a size larger (the maker's symbol font at 18 points).
    row.panMax.Caption = row.maxIsInfinity ? std::u16string(1, u'\u221E') : Decimal(data.maximum);
    // Set in both cases, so that a row which showed the infinity sign returns to the normal size
    // when it gets a limit.
    row.panMax.Font.size = row.maxIsInfinity ? 18 : rows[0]->panMin.Font.size;
    row.mosSelector.SetAvailableList(data.mainAvailable);
    row.mosSelector.SetUnavailableList(data.mainInUse);
    row.mosSelector.SetSelectedSlots(data.mainSelected);
    if (ModuleUnitPresent) {
      row.mosModuleUnitSelector.SetAvailableList(data.unitAvailable);
      row.mosModuleUnitSelector.SetUnavailableList(data.unitInUse);
      row.mosModuleUnitSelector.SetSelectedSlots(data.unitSelected);
    }
  }
  Changed();
}

// Start needs every record within its limits, with both selectors counted together: for limits 1
// to 2, one module in each selector passes and a third disables Start. A requirement without a row
// counts as 0 chosen, so it blocks Start unless its minimum is 0.
void CModuleSelectorDialog::ReEvaluateStart() {
  bool ok = true;
  for (std::size_t r = 0; r < m_rows.size(); ++r) {
    LONG chosen = 0;
    if (r < rows.size()) {
      chosen = rows[r]->mosSelector.NbSelected();
      if (ModuleUnitPresent) chosen += rows[r]->mosModuleUnitSelector.NbSelected();
    }
    if (chosen < m_rows[r].minimum || chosen > m_rows[r].maximum) ok = false;
  }
  pbStart.Enabled = ok;
  Changed();
}

void CModuleSelectorDialog::SelectorButtonClick(std::size_t row, bool expansion, LONG button) {
  if (row >= m_rows.size() || button < 1 || button > 8) return;
  // Button 4 stands for slot 3, hence the minus one. The map holds the candidate's position from
  // 1, so 0 marks a slot with no module for this requirement.
  const LONG p = (expansion ? m_rows[row].unitButtonMap : m_rows[row].mainButtonMap)[static_cast<std::size_t>(button - 1)];
  if (p < 1) return;
  auto c = oIntegApp->ModuleSpecs()->Item(static_cast<LONG>(row) + 1)->Modules()->Item(p);
  const LONG slot = c->Position()->SlotIndex();
  // A slot number of 64 or more is shown as the character with that code, 65 as "A"; a smaller one
  // is shown in digits.
  const std::u16string slotText = slot >= 64 ? std::u16string(1, static_cast<char16_t>(slot)) : Decimal(slot);
  panModuleDescription.Caption = c->Name() + u" [" + Decimal(c->UnitNumber()) + u"-" + slotText + u"]";
  Changed();
}

// The modules go into the list in a fixed order: those of the main unit row by row, each row by
// ascending button, then those of the expansion unit in the same way.
void CModuleSelectorDialog::pbStart_Click() {
  CloseHelp();
  const bool keep = chkSaveSelection.Value() == vbChecked;
  m_main.m_oShellConfig->put_KeepModuleSelection(keep);
  std::shared_ptr<Hullplan::IModuleSelection> selection = keep ? Hullplan::NewModuleSelection() : nullptr;
  auto specs = oIntegApp->ModuleSpecs();
  auto list = oIntegAppParams;
  // Counts the modules added here and also serves as the position of the newest one in the list,
  // so the list has to be empty when Start is clicked.
  LONG added = 0;
  auto take = [&](bool expansion) {
    for (std::size_t r = 0; r < rows.size() && r < m_rows.size(); ++r) {
      const ModuleSelector& selector = expansion ? rows[r]->mosModuleUnitSelector : rows[r]->mosSelector;
      const auto& map = expansion ? m_rows[r].unitButtonMap : m_rows[r].mainButtonMap;
      for (LONG button : Buttons(selector.SelectedSlots())) {
        // A button without a mapped module is skipped, as position 0 is no valid item of the
        // collection.
        if (button < 1 || button > 8 || map[static_cast<std::size_t>(button - 1)] < 1) continue;
        list->Add(specs->Item(static_cast<LONG>(r) + 1)->Modules()->Item(map[static_cast<std::size_t>(button - 1)]));
        ++added;
        if (keep) {
          auto module = list->Item(added);
          selection->Add(module->Name(), module->Location(), module->ModuleId(), u"");
        }
      }
    }
  };
  take(false);
  if (ModuleUnitPresent) take(true);
  // With keeping off the store is left as it is; an earlier choice stays there, and BuildModules
  // ignores it while the box is unchecked.
  if (keep) {
    auto store = m_main.m_oHullplan->ModuleSelections();
    const std::u16string name = oIntegApp->Name();
    if (store->Count() == 0) {
      store->Add(name, selection, u"");
    } else if (auto entry = store->Item(name)) {
      entry->Selection()->Clear();
      entry->SetSelection(selection);
    } else {
      store->Add(name, selection, u"");
    }
    m_main.m_oHullplan->SaveModuleSelections();
  }
  // Reached only when the list is filled and any saving is done. An exception from a call above
  // leaves the window open and CancelClose unchanged.
  CancelClose = false;
  Hide();
}

// Leaves oIntegAppParams and the stored choice untouched.
void CModuleSelectorDialog::pbCancel_Click() {
  CancelClose = true;
  CloseHelp();
  Hide();
}

void CModuleSelectorDialog::pbHelp_Click() {
  if (m_shell.g_sHelpFile.empty()) return;
  // The flag is set only when the call reports success, so that CloseHelp acts only on help opened
  // from this dialog.
  if (ShowHtmlHelp(m_shell.Host(), m_shell.g_sHelpFile, kHelpContext, 1) != 0) m_bHelpOpened = true;
}

void CModuleSelectorDialog::Form_KeyDown(int keyCode, int shift) {
  // F1 counts only without Shift, Ctrl or Alt.
  if (keyCode == vbKeyF1 && (shift & (vbShiftMask | vbCtrlMask | vbAltMask)) == 0) pbHelp_Click();
}

void CModuleSelectorDialog::CloseHelp() {
  if (m_bHelpOpened) ShowHtmlHelp(m_shell.Host(), m_shell.g_sHelpFile, 0, 2);
  // Cleared whatever the call returned, so a second CloseHelp does nothing.
  m_bHelpOpened = false;
}

// Only the view is hidden; CancelClose and the chosen modules remain to be read afterwards.
void CModuleSelectorDialog::Hide() {
  if (m_view) m_view->Hide();
}

// Does nothing without a view, so the state can be built before one is attached.
void CModuleSelectorDialog::Changed() {
  if (m_view) m_view->StateChanged();
}
