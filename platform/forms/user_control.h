// UserControl: what the forms runtime gives a control that is built from other controls.
//
// The runtime runs a control's life through these hooks: Initialize when the instance is made,
// then InitProperties for a newly placed instance or ReadProperties for one restored from its
// host's saved bag, WriteProperties whenever the host saves, Resize whenever the host changes
// its extent, and Terminate at the end. A control tells its host that a property changed
// (so the host's form saves it) through PropertyChanged, and reads the host's ambient font.
//
// Extents are kept as the host gives them, in pixels; the control's scale is twips, 15 to a
// pixel. Everything runs on the host's user-interface thread.
#pragma once

#include <string_view>

#include "platform/com/atlbase.h"
#include "platform/forms/property_bag.h"
#include "platform/forms/std_objects.h"

namespace norrik::forms {

inline constexpr LONG kTwipsPerPixel = 15;

// The host's side of a placed control.
struct ControlSite {
  // The control's property `name` changed; the host's form must save it.
  virtual void OnPropertyChanged(std::u16string_view name) = 0;
  // The host's ambient font, with a reference added; null when the host has none.
  virtual HRESULT GetAmbientFont(IFontDisp** ppFont) = 0;

 protected:
  ~ControlSite() = default;
};

class NORRIK_API UserControl {
 public:
  UserControl() = default;
  UserControl(const UserControl&) = delete;
  UserControl& operator=(const UserControl&) = delete;

  // The runtime's hooks. The defaults do nothing and succeed. A control that is a COM object
  // runs Initialize from its FinalConstruct and Terminate from its FinalRelease.
  virtual HRESULT Initialize() { return S_OK; }
  virtual void Terminate() {}
  virtual HRESULT InitProperties() { return S_OK; }
  virtual HRESULT ReadProperties(const PropertyBag& bag) { return (void)bag, S_OK; }
  virtual HRESULT WriteProperties(PropertyBag& bag) { return (void)bag, S_OK; }

  // Sets the host's side (null: no host). The site must outlive the control or be cleared.
  void SetSite(ControlSite* site) { m_site = site; }
  ControlSite* Site() const { return m_site; }
  // Gives the control its extent in pixels and runs Resize.
  void SetExtent(LONG widthPixels, LONG heightPixels);
  // The inner area in the control's scale (twips).
  LONG ScaleWidth() const { return m_widthPixels * kTwipsPerPixel; }
  LONG ScaleHeight() const { return m_heightPixels * kTwipsPerPixel; }
  // The host's ambient font, or a new default font when the host has none; null only when
  // memory runs out.
  CComPtr<IFontDisp> AmbientFont() const;

 protected:
  ~UserControl() = default;
  virtual void Resize() {}
  // Tells the host, when there is one, that `name` changed.
  void PropertyChanged(std::u16string_view name) const;

 private:
  ControlSite* m_site = nullptr;
  LONG m_widthPixels = 0;
  LONG m_heightPixels = 0;
};

}  // namespace norrik::forms
