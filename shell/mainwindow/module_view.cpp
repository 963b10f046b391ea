/*
 * Keeps the module page in step with the selected unit through a slot table held in the shell.
 * UpdateModuleList refills that table and the descriptor lines; SetSystemViewDisplay then sizes
 * the page, partly from the pictures just stored, so on a change of unit they run in that order.
 * Clicks on the picture or on a line meet in SelectSlot, which has the host build the matching
 * application list. HardwareChanged compares the plugged modules with the table and rebuilds it
 * only on a difference. Slots count from 0 at the bottom; units, modules and m_lSelectedSlot count
 * from 1.
 */
#include "shell/mainwindow/module_view.h"

#include <cmath>

#include "platform/win32/text.h"
#include "shell/mainwindow/controls/resources.h"
#include "shell/startup/log_message.h"

using namespace norrik::forms;

namespace {

constexpr LONG kPx = kTwipsPerPixel;
// Indexed by slot: slot 0 has the lowest line and slot 7 the highest. SetSystemViewDisplay
// replaces the tops of the slots in use.
constexpr LONG kDescriptorTops[CModuleView::kSlots] = {5445, 4674, 3905, 3136, 2367, 1598, 829, 60};
// The expansion unit's button, by its English name.
constexpr const char16_t* kExpansionUnitCaption = u"Norrik-Tessel Unit";

std::u16string Decimal(long long n) { return norrik::Utf8ToUtf16(std::to_string(n)); }

void Place(ControlPlace& c, LONG left, LONG top, LONG width, LONG height, bool visible = true) {
  c.Left = left, c.Top = top, c.Width = width, c.Height = height, c.Visible = visible;
}

}  // namespace

CModuleView::CModuleView(CShell& shell, IMainWindow& main, IModuleViewHost& host, const bool& goingToSleep)
    : m_shell(shell), m_main(main), m_host(host), m_bGoingToSleep(goingToSleep) {
  Place(picModules, 75, 60, 3060, 6060);
  Place(shpModuleSelection, 15, 15, 2970, 720, false);
  for (int i = 0; i < kSlots; ++i) {
    Place(mdDescrPlace[static_cast<std::size_t>(i)], 3240, kDescriptorTops[i], 5820, 675);
    // The handlers hold this and a copy of the index, so the view has to stay at the same address
    // while its descriptors can call them.
    mdDescr[static_cast<std::size_t>(i)].Click = [this, i] { mdDescr_Click(i); };
    mdDescr[static_cast<std::size_t>(i)].StateChanged = [this, i] { mdDescr_StateChanged(i); };
  }
  Place(fraUnitSelector, 90, 6225, 1860, 1395);
  fraUnitSelector.Caption = u"Unit";
  Place(cmdUnitSel[0], 90, 270, 1680, 495);
  cmdUnitSel[0].Caption = u"Slot Receptacle";
  cmdUnitSel[0].Value = true;
  cmdUnitSel[0].BackColor = vb3DHighlight;
  Place(cmdUnitSel[1], 90, 810, 1680, 495);
  cmdUnitSel[1].Caption = kExpansionUnitCaption;
  for (int i = 0; i < 2; ++i) cmdUnitSel[static_cast<std::size_t>(i)].Click = [this, i] { cmdUnitSel_Click(i); };
  Place(fraModuleCtrl, 2010, 6225, 7080, 1395, false);
  fraModuleCtrl.Caption = u"Online Applications";
  Place(ButtonList1, 90, 270, 4680, 1035);
  ButtonList1.HelpContextID = 10003040;
  Place(pbMoreInfo, 4845, 270, 2100, 1035);
  pbMoreInfo.Caption = u"Module Information";
  Place(lblNoModulesInSystem, 135, 6855, 8820, 525);
  lblNoModulesInSystem.Caption = u"There are no modules in the system.";
  Place(lblNoModules, 255, 2490, 8610, 375, false);
  lblNoModules.Caption = u"No modules have been detected.";
  Place(lblNoModuleSelectedMsg, 2100, 6495, 5475, 870);
  lblNoModuleSelectedMsg.Caption =
      u"No module was selected. Select a module to start its online application or to obtain more information.";
}

// Held within 0 and kSlots, so loops bounded by it stay inside the slot arrays: 12 slots give 8,
// and missing properties give 0.
LONG CModuleView::Slots() const {
  const LONG n = m_shell.g_oProperties ? m_shell.g_oProperties->NbSlots : 0;
  return n > kSlots ? kSlots : (n < 0 ? 0 : n);
}

void CModuleView::Changed() {
  if (OnChanged) OnChanged();
}

void CModuleView::ClearModuleTable() {
  // Runs over all kSlots entries, not only those of the current unit, so nothing remains of a
  // larger unit shown before.
  for (int i = 0; i < kSlots; ++i) {
    m_shell.g_aModuleSlots[static_cast<std::size_t>(i)] = ModuleSlotInfo{};
    ModuleDescriptor& d = mdDescr[static_cast<std::size_t>(i)];
    d.SetModule(nullptr);
    d.SetActiveModule(false);
    d.SetModuleName(u"");
    d.SetModuleStatus(u"");
    d.SetStatusIcon(std::nullopt);
  }
  // Lets waiting events run before the table is refilled. A caller must read shared state again
  // afterwards.
  m_shell.Host().DoEvents();
}

// Works in three passes: record each module at its slot, spread wide modules over the slots they
// cover, then set each descriptor from its record. The second pass needs all records in place,
// because whether a slot counts as covered depends on whether it has a module of its own.
void CModuleView::UpdateModuleList() {
  m_shell.FatalGuard(u"", [&] {
    ClearModuleTable();
    // The pump above may have let the window's hardware go (a sleep request, a logout).
    if (!m_main.m_oShellPlatform) return;
    auto units = m_main.m_oShellPlatform->Units();
    // The table stays cleared here, and neither the painting nor Changed is reached. The labels
    // for a missing unit are left to SetSystemViewDisplay.
    if (units->Count() < 1) return;
    // The unclamped count, so that an excess over eight can be noticed and logged; the array
    // bounds below use Slots().
    const LONG nbSlots = m_shell.g_oProperties ? m_shell.g_oProperties->NbSlots : 0;
    // The view has eight slots: a larger unit shows its first eight.
    if (nbSlots > kSlots)
      LogMessage(kLogError, 0, u"The unit has " + Decimal(nbSlots) + u" slots; the first 8 are shown in UpdateModuleList");
    auto modules = units->Item(m_main.m_lSelectedUnit)->Modules();
    const LONG count = modules->Count();
    // With an expansion unit an empty unit is not an empty system.
    lblNoModulesInSystem.Caption =
        units->Count() > 1 ? u"There are no modules in this unit." : u"There are no modules in the system.";
    lblNoModulesInSystem.Visible = count < 1;
    lblNoModuleSelectedMsg.Visible = count >= 1;
    // Beyond two slots a band is only 50 pixels high, so the small pictures are taken; units of
    // one or two slots use the large ones.
    const bool small = nbSlots > 2;
    for (LONG m = 1; m <= count; ++m) {
      auto module = modules->Item(m);
      const LONG slot = module->Position()->SlotIndex();
      // A module outside the slots shown has no record to go into.
      if (slot < 0 || slot >= Slots()) {
        LogMessage(kLogError, 0, u"Module " + module->Name() + u" reports slot " + Decimal(slot) +
                                     u", outside the unit, in UpdateModuleList");
        continue;
      }
      ModuleSlotInfo& r = m_shell.g_aModuleSlots[static_cast<std::size_t>(slot)];
      r = ModuleSlotInfo{};
      r.bPresent = VARIANT_TRUE;
      // The module's place in the collection, by which ModuleOfSlot finds it again. It differs
      // from the slot when slots are empty: the only module of a unit has index 1 even in slot 4.
      r.lModuleIndex = m;
      r.sPosition = Decimal(module->Position()->UnitLabel());
      r.sModuleName = module->Name();
      auto image = small ? module->SmallImage() : module->LargeImage();
      auto picture = std::make_shared<Bitmap>(image->Picture());
      // An empty picture is not stored, so the later tests of oPicture see none: the module counts
      // as present, but no picture is drawn for it.
      if (!picture->Empty()) r.oPicture = picture;
      r.lState = module->State();
      r.lAnchorOffset = module->AnchorOffset();
      r.lWidthInSlots = module->WidthInSlots();
      r.lOwnerSlot = slot;
    }
    const LONG n = Slots();
    for (LONG i = 0; i < n; ++i) {
      const ModuleSlotInfo& own = m_shell.g_aModuleSlots[static_cast<std::size_t>(i)];
      if (!own.bPresent) continue;
      for (LONG k = 0; k < own.lWidthInSlots && k < kSlots; ++k) {
        // The anchor offset counts from 1 within the module's width, so the lowest slot covered is
        // i - (offset - 1). Width 3 at slot 4 with offset 2 covers slots 3, 4 and 5; with offset 1
        // it covers 4, 5 and 6. Slots outside the unit are passed over.
        const LONG j = i + k - (own.lAnchorOffset - 1);
        if (j < 0 || j >= n) continue;
        ModuleSlotInfo& covered = m_shell.g_aModuleSlots[static_cast<std::size_t>(j)];
        // A slot with its own module is not marked covered, even when a neighbour's width reaches
        // over it.
        covered.bCovered = covered.bPresent ? VARIANT_FALSE : VARIANT_TRUE;
        covered.lOwnerSlot = i;
      }
    }
    for (LONG c = 0; c < n; ++c) {
      const ModuleSlotInfo& r = m_shell.g_aModuleSlots[static_cast<std::size_t>(c)];
      ModuleDescriptor& d = mdDescr[static_cast<std::size_t>(c)];
      ControlPlace& place = mdDescrPlace[static_cast<std::size_t>(c)];
      // The owner's line stands for the whole module, so the slots it merely covers show none.
      if (r.bCovered) {
        place.Visible = false;
      } else if (r.bPresent) {
        d.SetModule(modules->Item(r.lModuleIndex));
        place.Visible = true;
        place.Enabled = true;
        d.SetEnabled(true);
        // The line starts with the message the module's application shows now, not only from
        // its next change on.
        auto module = modules->Item(r.lModuleIndex);
        std::u16string message;
        CShell::SkipOnError([&] { message = module->AppTextMessage(); });
        d.SetAppTextMessage(message);  // runs UpdateModuleInfo
      } else {
        place.Visible = false;
      }
    }
    // Called for what it stores: lPaintTop and lPaintHeight of each module, from which SelectSlot
    // places the frame. The returned plan is dropped.
    PaintModulesInSystem();
    Changed();
  }, u"::UpdateModuleList");
}

// Sets the picture's size and the tops of the lines by slot count. Sizes are worked out in pixels,
// including 4 for the control's edges, and multiplied by kPx. The closing call to
// picSystemView_Resize is needed because the lines' left edges and widths follow from the
// picture's new width.
void CModuleView::SetSystemViewDisplay() {
  m_shell.FatalGuard(u"SetSystemViewDisplay ", [&] {
    const LONG n = m_shell.g_oProperties ? m_shell.g_oProperties->NbSlots : 0;
    if (n == 0) {
      picModules.Visible = false;
      for (auto& place : mdDescrPlace) place.Visible = false;
      lblNoModules.Visible = true;
      lblNoModuleSelectedMsg.Visible = false;
      // Without a unit the page says one thing: no module has been detected.
      lblNoModulesInSystem.Visible = false;
    } else if (n == 1) {
      // A one-slot unit takes the size of its module's picture; an empty slot a band of 50.
      const auto& picture = m_shell.g_aModuleSlots[0].oPicture;
      // A picture of 96 by 196 pixels makes the control 100 by 200; without one it is 54 by 54.
      const int w = picture ? picture->width : 50, h = picture ? picture->height : 50;
      picModules.Width = (w + 4) * kPx;
      picModules.Height = (h + 4) * kPx;
      picModules.Visible = true;
      for (int i = 1; i < kSlots; ++i) mdDescrPlace[static_cast<std::size_t>(i)].Visible = false;
      mdDescrPlace[0].Top = picModules.Top;
    } else if (n == 2) {
      picModules.Width = 54 * kPx;
      // Two bands of 200 pixels, as PaintModulesInSystem draws them, plus 4 for the edges.
      picModules.Height = 404 * kPx;
      picModules.Visible = true;
      for (int i = 2; i < kSlots; ++i) mdDescrPlace[static_cast<std::size_t>(i)].Visible = false;
      mdDescrPlace[1].Top = picModules.Top;
      mdDescrPlace[0].Top = picModules.Top + picModules.Height / 2;
    } else {
      const LONG slots = Slots();  // more than eight shows the first eight
      picModules.Width = 204 * kPx;
      // Whole-number division, done before the change to twips so the height stays a whole number
      // of pixels: 7 slots give 354, 8 give 2832 / 7 = 404, and 4 give 202.
      picModules.Height = slots * 354 / 7 * kPx;
      picModules.Visible = true;
      for (LONG i = slots; i < kSlots; ++i) mdDescrPlace[static_cast<std::size_t>(i)].Visible = false;
      const LONG heightPx = picModules.Height / kPx;
      // Here i counts rows from the top, and slots - 1 - i is the slot shown in that row. With 7
      // slots and 354 pixels the rows are 350 / 7 + 1 = 51 apart: slot 6 at 0, slot 5 at 51, and
      // slot 0 at 306.
      for (LONG i = 0; i < slots; ++i)
        mdDescrPlace[static_cast<std::size_t>(slots - 1 - i)].Top =
            ((heightPx - 4) * i / slots + i) * kPx + picModules.Top;
    }
    picSystemView_Resize();
  });
}

// Places what depends on the page's size or on the number of units. pageWidth and pageHeight are
// in pixels and the controls in twips, hence the factor kPx. It must run after picModules has its
// width.
void CModuleView::picSystemView_Resize() {
  for (auto& place : mdDescrPlace) {
    place.Left = picModules.Left + picModules.Width + 5 * kPx;
    place.Width = pageWidth * kPx - place.Left - 3 * kPx;
  }
  if (!m_main.m_oShellPlatform) return;  // released: the page keeps its last layout
  auto units = m_main.m_oShellPlatform->Units();
  const LONG count = units->Count();
  if (count < 2) {
    // Repeats the display for a missing unit, because this branch asks the platform itself, while
    // SetSystemViewDisplay goes by the slot count in the shared properties.
    if (count == 0) {
      picModules.Visible = false;
      for (auto& place : mdDescrPlace) place.Visible = false;
      lblNoModules.Visible = true;
      lblNoModuleSelectedMsg.Visible = false;
      lblNoModulesInSystem.Visible = false;
    }
    fraUnitSelector.Visible = false;
    // With the selector hidden, the applications frame starts at its left edge and gains its
    // width.
    fraModuleCtrl.Left = fraUnitSelector.Left;
  } else {
    fraUnitSelector.Visible = true;
    fraModuleCtrl.Left = fraUnitSelector.Left + fraUnitSelector.Width + 5 * kPx;
    LONG mainSlots = 0;
    for (LONG u = 1; u <= count; ++u) {
      auto unit = units->Item(u);
      // The main unit is recognised by not having the expansion type, so its place in the
      // collection does not matter. With 7 slots the caption begins "7-".
      if (unit->TypeId() != Hullplan::kExpansionUnitTypeId) mainSlots = unit->NbSlots();
    }
    cmdUnitSel[0].Caption = Decimal(mainSlots) + u"-" + m_host.Translate(u"Slot Receptacle");
    // The expansion unit's button speaks the language of the frame around it too.
    cmdUnitSel[1].Caption = m_host.Translate(kExpansionUnitCaption);
  }
  // The selector's left margin is taken off once more to serve as the right margin. This width has
  // to be set before the button and the list inside the frame, which are measured from it in turn.
  fraModuleCtrl.Width = pageWidth * kPx - fraUnitSelector.Left - fraModuleCtrl.Left;
  fraModuleCtrl.Top = pageHeight * kPx - fraModuleCtrl.Height - 5 * kPx;
  fraUnitSelector.Top = fraModuleCtrl.Top;
  pbMoreInfo.Left = fraModuleCtrl.Width - pbMoreInfo.Width - 7 * kPx;
  ButtonList1.Width = pbMoreInfo.Left - 10 * kPx;
  for (LabelControl* label : {&lblNoModuleSelectedMsg, &lblNoModulesInSystem}) {
    label->Left = fraModuleCtrl.Left;
    label->Top = fraModuleCtrl.Top + 20 * kPx;
    label->Width = fraModuleCtrl.Width;
  }
  Changed();
}

// Returns the drawing steps without carrying them out, and records where each module lies in its
// slot record. A Picture step is given a plain pointer to the slot's bitmap, so a plan must be
// used before the table is cleared or refilled.
DrawPlan CModuleView::PaintModulesInSystem() {
  DrawPlan plan;
  m_shell.FatalGuard(u"PaintModulesInSystem | ", [&] {
    ++paints;
    const LONG n = Slots();
    const auto& slots = m_shell.g_aModuleSlots;
    // The height of one slot's band in pixels. A single slot is as high as its picture, or 0 when
    // it has none.
    const int p = n == 2 ? 200 : n == 1 ? (slots[0].oPicture ? slots[0].oPicture->height : 0) : 50;
    const std::u16string empty = m_host.Translate(picModulesTag);
    FontDesc font;
    font.name = u"Tahoma";
    plan.push_back({DrawOp::Clear, 0, 0, 0, 0, vbButtonFace});
    plan.push_back(TextOp(5, 3, empty, font, vbButtonShadow));
    // Starts at 1 because the top band already has its text and needs no line above it.
    for (LONG i = 1; i < n; ++i) {
      const int y = p * static_cast<int>(i);
      plan.push_back(LineOp(0, y, InnerWidth(), y, vbButtonShadow));
      plan.push_back(TextOp(5, y + 3, empty, font, vbButtonShadow));
    }
    for (LONG i = 0; i < n; ++i) {
      ModuleSlotInfo& r = m_shell.g_aModuleSlots[static_cast<std::size_t>(i)];
      if (!r.bPresent) continue;
      // Rows count from the top and slots from the bottom, so the top row is n - 1 less the
      // highest slot covered. With 7 slots, a module at slot 2 with width 2 and offset 1 reaches
      // slot 3: 50 * (7 - 1 - 2 + 1 - 2) = 150, the top of row 3.
      const int y = p * static_cast<int>(n - 1 - i + r.lAnchorOffset - r.lWidthInSlots);
      r.lPaintTop = y;
      r.lPaintHeight = p * r.lWidthInSlots;
      if (r.oPicture) plan.push_back({DrawOp::Picture, 0, y, 0, 0, 0, {}, {}, r.oPicture.get()});
    }
  });
  return plan;
}

// Button 1 stands for the expansion unit and button 0 for the main one; the first unit of that
// kind is taken. The table and the selected unit are touched only once a unit is found.
void CModuleView::cmdUnitSel_Click(int index) {
  if (!m_main.m_oShellPlatform) return;
  LONG found = 0, slots = 0;
  auto units = m_main.m_oShellPlatform->Units();
  for (LONG u = 1; u <= units->Count() && found == 0; ++u) {
    auto unit = units->Item(u);
    const bool expansion = unit->TypeId() == Hullplan::kExpansionUnitTypeId;
    if (expansion == (index == 1)) found = u, slots = unit->NbSlots();
  }
  auto& pressed = cmdUnitSel[static_cast<std::size_t>(index)];
  auto& other = cmdUnitSel[static_cast<std::size_t>(1 - index)];
  if (found == 0) {
    // No such unit: the buttons stay as they showed the unit that is still shown.
    pressed.Value = !pressed.Value;
    Changed();
    return;
  }
  m_host.SetHourglass(true);
  shpModuleSelection.Visible = false;
  fraModuleCtrl.Visible = false;
  // Slots() still gives the old unit's count here, so this has to come before NbSlots is replaced,
  // or lines of a larger old unit could stay marked.
  for (LONG i = 0; i < Slots(); ++i) {
    mdDescr[static_cast<std::size_t>(i)].SetBackColor(vbButtonFace);
    mdDescr[static_cast<std::size_t>(i)].SetActiveModule(false);
  }
  pressed.Value = true;
  other.Value = false;
  pressed.BackColor = vb3DHighlight;
  other.BackColor = vbButtonFace;
  // The slot count and the selected unit must both be set before UpdateModuleList, which reads
  // them. SetSystemViewDisplay comes last because a one-slot unit takes its size from the picture
  // loaded there.
  if (m_shell.g_oProperties) m_shell.g_oProperties->NbSlots = slots;
  m_main.m_lSelectedUnit = found;
  UpdateModuleList();
  SetSystemViewDisplay();
  m_host.SetHourglass(false);
}

void CModuleView::picModules_MouseUp(int, int, LONG, LONG y) {
  const LONG n = Slots();
  const LONG inner = static_cast<LONG>(InnerHeight()) * kPx;
  // The upper bound keeps the slot from falling to -1. With 7 slots and 5250 twips, y = 0 gives
  // slot 6, y = 750 gives slot 5, and y = 5249 gives 6 - 36743 / 5250 = 0.
  if (n < 1 || y < 0 || y >= inner) return;
  DebugLine(u"Check Point 1");
  // Equal bands over the whole height, slot 0 at the bottom; whole numbers only.
  SelectSlot((n - 1) - y * n / inner);
}

void CModuleView::mdDescr_Click(int index) {
  DebugLine(u"Check Point 1");
  if (index >= 0 && index < Slots()) SelectSlot(index);
}

void CModuleView::SelectSlot(LONG s) {
  // Turns away a second selection that arrives while the first is still running, for instance from
  // an event handled during one of the host calls.
  if (m_bSelecting) return;
  m_shell.FatalGuard(u"picModules_MouseUp ", [&] {
    m_bSelecting = true;
    // The destructor clears the flag even when an exception leaves the block; otherwise the view
    // would ignore every later click.
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{m_bSelecting};
    const LONG n = Slots();
    picModules.Enabled = false;
    for (LONG i = 0; i < n; ++i)
      if (mdDescrPlace[static_cast<std::size_t>(i)].Visible) mdDescr[static_cast<std::size_t>(i)].SetEnabled(false);
    DebugLine(u"Check Point 2");
    DebugLine(u"Check Point 3");
    ModuleSlotInfo* r = &m_shell.g_aModuleSlots[static_cast<std::size_t>(s)];
    // An empty slot is not refused: the frame and the applications are hidden, but the slot still
    // becomes the selected one below.
    const bool selected = r->bPresent || r->bCovered;
    if (!selected) {
      DebugLine(u"Check Point 4.2");
      shpModuleSelection.Visible = false;
      fraModuleCtrl.Visible = false;
    } else {
      DebugLine(u"Check Point 4.1");
      if (r->bCovered) {
        // A click on any part of a wide module goes to its owner, whose record holds the state,
        // the module index and the painted position. From here on s is the owner's slot.
        s = r->lOwnerSlot;
        r = &m_shell.g_aModuleSlots[static_cast<std::size_t>(s)];
      }
      // The frame lies one pixel inside the module on each side: a module painted at 150 and 100
      // high gets a frame from 151 that is 98 high.
      shpModuleSelection.Top = (r->lPaintTop + 1) * kPx;
      shpModuleSelection.Height = (r->lPaintHeight - 2) * kPx;
      shpModuleSelection.Width = (InnerWidth() - 2) * kPx;
      shpModuleSelection.Visible = true;
      fraModuleCtrl.Visible = true;
    }
    DebugLine(u"Check Point 5");
    m_host.BuildOnlineAppsList(m_main.m_lSelectedUnit, s + 1);
    DebugLine(u"Check Point 6");
    m_host.SetButtonListState(r->lState);
    DebugLine(u"Check Point 7");
    // For an empty slot the information button keeps its state, as the group it belongs to is
    // hidden.
    if (selected) {
      auto module = ModuleOfSlot(s);
      const std::u16string info = module ? module->InfoFile() : u"";
      pbMoreInfo.Enabled = !info.empty() && m_host.ModuleInfoFileExists(info);
    }
    DebugLine(u"Check Point 8");
    // Goes through all the unit's slots, so the line active before is switched off in the same
    // pass that marks the new one.
    for (LONG i = 0; i < n; ++i) {
      ModuleDescriptor& d = mdDescr[static_cast<std::size_t>(i)];
      const bool active = i == s;
      d.SetBackColor(active ? vbWindowBackground : vbButtonFace);
      d.SetActiveModule(active);
      if (active) m_lSelectedSlot = s + 1;
      DebugLine(u"Check Point 9." + Decimal(i) + (active ? u".1" : u".2"));
    }
    picModules.Enabled = true;
    for (LONG i = 0; i < n; ++i)
      if (mdDescrPlace[static_cast<std::size_t>(i)].Visible) mdDescr[static_cast<std::size_t>(i)].SetEnabled(true);
    m_host.DisplayStatusbarMessage(u"");
    DebugLine(u"Check Point 10");
    Changed();
  });
}

// Takes a slot counted from 0. The stored index is looked up in the selected unit as it is now, so
// the table has to match the hardware. Null stands for a slot without a module of its own or for
// released hardware.
std::shared_ptr<Hullplan::IModuleEx> CModuleView::ModuleOfSlot(LONG slot) {
  if (slot < 0 || slot >= kSlots) return nullptr;
  const LONG index = m_shell.g_aModuleSlots[static_cast<std::size_t>(slot)].lModuleIndex;
  if (index < 1 || !m_main.m_oShellPlatform) return nullptr;
  return m_main.m_oShellPlatform->Units()->Item(m_main.m_lSelectedUnit)->Modules()->Item(index);
}

// A failure here is logged: a module's state change must never end the shell.
void CModuleView::mdDescr_StateChanged(int index) {
  if (m_bGoingToSleep || index < 0 || index >= kSlots) return;
  try {
    ModuleSlotInfo& r = m_shell.g_aModuleSlots[static_cast<std::size_t>(index)];
    ModuleDescriptor& d = mdDescr[static_cast<std::size_t>(index)];
    if (auto module = d.Module()) r.lState = module->State();
    // Only the active line has a say over the shared buttons; for another module just its recorded
    // state is renewed.
    if (d.ActiveModule()) {
      m_host.SetButtonListState(r.lState);
      if (m_main.m_oShellPlatform) {
        auto module = ModuleOfSlot(m_lSelectedSlot - 1);
        const std::u16string info = module ? module->InfoFile() : u"";
        pbMoreInfo.Enabled = !info.empty() && m_host.ModuleInfoFileExists(info);
      }
    }
    m_host.DisplayStatusbarMessage(u"");
  } catch (...) {
    const auto e = DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in mdDescr_StateChanged");
  }
  Changed();
}

void CModuleView::HardwareChanged() {
  if (!m_main.m_oShellPlatform || m_bGoingToSleep || m_main.m_lSelectedUnit < 1) return;
  bool changed = false;
  try {
    auto units = m_main.m_oShellPlatform->Units();
    if (m_main.m_lSelectedUnit > units->Count()) return;
    auto modules = units->Item(m_main.m_lSelectedUnit)->Modules();
    LONG present = 0;
    // Stops at the first difference. The count in present is then incomplete, which does no harm
    // because changed already decides.
    for (LONG m = 1; m <= modules->Count() && !changed; ++m) {
      auto module = modules->Item(m);
      const LONG slot = module->Position()->SlotIndex();
      if (slot < 0 || slot >= Slots()) continue;
      ++present;
      const ModuleSlotInfo& r = m_shell.g_aModuleSlots[static_cast<std::size_t>(slot)];
      const ModuleDescriptor& d = mdDescr[static_cast<std::size_t>(slot)];
      // Messages are compared only for a module that is not ready, and an empty message from a
      // locked module does not count as a change, so neither case leads to a rebuild.
      changed = !r.bPresent || r.sModuleName != module->Name() || r.lState != module->State() ||
                r.lWidthInSlots != module->WidthInSlots() ||
                (module->State() != Hullplan::kModuleReady && d.AppTextMessage() != module->AppTextMessage() &&
                 !(module->State() == Hullplan::kModuleLocked && module->AppTextMessage().empty()));
    }
    // A removed module is no longer in the collection and so cannot differ in the loop above; only
    // the totals show it, such as 3 records against 2 modules.
    LONG before = 0;
    for (LONG i = 0; i < Slots(); ++i) before += m_shell.g_aModuleSlots[static_cast<std::size_t>(i)].bPresent ? 1 : 0;
    changed = changed || present != before;
  } catch (...) {
    const auto e = DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in HardwareChanged");
    return;
  }
  if (!changed) return;
  // Both values are read before the rebuild, because events handled inside UpdateModuleList could
  // change them.
  const LONG selected = m_lSelectedSlot;
  const bool framed = shpModuleSelection.Visible;
  UpdateModuleList();
  if (selected < 1 || selected > Slots()) return;
  const ModuleSlotInfo& r = m_shell.g_aModuleSlots[static_cast<std::size_t>(selected - 1)];
  // A slot that was framed and is still occupied is selected anew, which renews the frame's
  // position, the application list and the buttons. In other cases only the line's marking,
  // removed by ClearModuleTable, is put back.
  if (framed && (r.bPresent || r.bCovered)) {
    SelectSlot(selected - 1);
  } else {
    ModuleDescriptor& d = mdDescr[static_cast<std::size_t>(selected - 1)];
    d.SetBackColor(vbWindowBackground);
    d.SetActiveModule(true);
  }
}
