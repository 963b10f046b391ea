// ModuleDescriptor: one line of the module view's module list, bound to one module. It shows
// the module's state icon, its name and its status text, follows the module's own events, and
// tells its host when it is clicked (Click) and when the module's state changed (StateChanged).
//
// Every persisted property tells the host when it changes (UserControl::PropertyChanged); the
// properties whose change alters the picture ask the view to redraw (OnRedraw). The picture is a
// draw plan (Draw) in pixels, built with the view's text metrics. One thread: the host's.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/forms/dictionary.h"
#include "platform/forms/draw_plan.h"
#include "platform/forms/user_control.h"
#include "platform/hullplan/module_objects.h"

class ModuleDescriptor : public norrik::forms::UserControl {
 public:
  ModuleDescriptor();
  ~ModuleDescriptor();

  // ---- events to the host ----
  std::function<void()> Click;
  std::function<void()> StateChanged;
  // The view's repaint request.
  std::function<void()> OnRedraw;

  // ---- properties ----
  norrik::forms::OLE_COLOR BackColor() const { return m_backColor; }
  void SetBackColor(norrik::forms::OLE_COLOR value);
  norrik::forms::OLE_COLOR ForeColor() const { return m_foreColor; }
  void SetForeColor(norrik::forms::OLE_COLOR value);
  bool Enabled() const { return m_enabled; }
  void SetEnabled(bool value);
  const norrik::forms::FontDesc& Font() const { return m_font; }
  void SetFont(const norrik::forms::FontDesc& value);
  // 0 none, 1 flat, 2 sunken, 3 raised; any other value draws no border.
  LONG BorderStyle() const { return m_borderStyle; }
  void SetBorderStyle(LONG value);
  norrik::forms::OLE_COLOR BorderColor() const { return m_borderColor; }
  void SetBorderColor(norrik::forms::OLE_COLOR value);
  const std::u16string& ModuleName() const { return m_moduleName; }
  void SetModuleName(const std::u16string& value);
  const std::u16string& ModuleStatus() const { return m_moduleStatus; }
  void SetModuleStatus(const std::u16string& value);
  // The state icon; null for none.
  const norrik::forms::Bitmap* StatusIcon() const { return m_statusIcon ? &*m_statusIcon : nullptr; }
  void SetStatusIcon(std::optional<norrik::forms::Bitmap> value);
  // Stored only: the host marks the selected line by its BackColor.
  bool ActiveModule() const { return m_activeModule; }
  void SetActiveModule(bool value);
  // The translator's language: translates the state texts and labels again and, with a module
  // bound, updates.
  LONG Language() const { return m_language; }
  void SetLanguage(LONG value);
  const std::u16string& AppTextMessage() const { return m_appTextMessage; }
  // Not persisted; runs UpdateModuleInfo.
  void SetAppTextMessage(const std::u16string& value);
  // Binds `module` (subscribing to its events, dropping the previous one's) without drawing;
  // null unbinds.
  void SetModule(std::shared_ptr<Hullplan::IModuleEx> module);
  std::shared_ptr<Hullplan::IModuleEx> Module() const { return m_oModule; }

  // ---- methods ----
  // The translator's dictionary (the host's); translates the control's texts anew.
  void SetDictionary(const norrik::forms::Dictionary& dictionary);
  // Refreshes name, status text and icon from the bound module and redraws. A failing step is
  // logged at level 1 and ends the update without a redraw.
  void UpdateModuleInfo();
  // Repaints at once.
  void Refresh() { Redraw(); }
  // The picture on a surface of `w` x `h` pixels; `measure` gives the label texts' extents.
  norrik::forms::DrawPlan Draw(int w, int h, const norrik::forms::TextMeasure& measure) const;
  // A person's click on the surface.
  void PerformClick() {
    if (m_enabled && Click) Click();
  }

  // ---- the runtime's hooks ----
  HRESULT InitProperties() override;
  HRESULT ReadProperties(const norrik::forms::PropertyBag& bag) override;
  HRESULT WriteProperties(norrik::forms::PropertyBag& bag) override;

  // The texts shown for each state, and the two labels, as translated.
  const std::u16string& StateText(LONG state) const { return m_stateTexts.at(static_cast<std::size_t>(state)); }
  const std::u16string& ModuleLabel() const { return m_moduleLabel; }
  const std::u16string& StatusLabel() const { return m_statusLabel; }
  // How often the control asked for a repaint.
  int Redraws() const { return m_redraws; }

  // ---- the bound module's events ----
  void m_oModule_StateChanged();
  void m_oModule_AppTextMessageChanged(Hullplan::IModuleEx& sender);

 private:
  struct Sink : Hullplan::IModuleEvents {
    explicit Sink(ModuleDescriptor& owner) : owner(owner) {}
    void StateChanged(Hullplan::IModuleEx&) override { owner.m_oModule_StateChanged(); }
    void AppTextMessageChanged(Hullplan::IModuleEx& sender) override { owner.m_oModule_AppTextMessageChanged(sender); }
    ModuleDescriptor& owner;
  };

  void TranslateTexts();
  void Redraw();
  void Changed(std::u16string_view name, bool redraw);

  norrik::forms::Translator IvTranslator1;
  std::array<std::u16string, 7> m_stateTexts;
  std::u16string m_moduleLabel;
  std::u16string m_statusLabel;
  std::shared_ptr<Hullplan::IModuleEx> m_oModule;

  norrik::forms::OLE_COLOR m_backColor = norrik::forms::vbButtonFace;
  norrik::forms::OLE_COLOR m_foreColor = norrik::forms::vbButtonText;
  bool m_enabled = true;
  norrik::forms::FontDesc m_font;
  LONG m_borderStyle = 2;
  norrik::forms::OLE_COLOR m_borderColor = norrik::forms::vb3DDKShadow;
  std::u16string m_moduleName;
  std::u16string m_moduleStatus;
  std::optional<norrik::forms::Bitmap> m_statusIcon;
  bool m_activeModule = false;
  LONG m_language = 0;
  std::u16string m_appTextMessage;
  // m_appTextMessage is the descriptor's own "Launching..." (translated again with the language).
  bool m_bOwnLaunchingText = false;

  Sink m_sink{*this};
  bool m_updating = false;
  int m_redraws = 0;
};
