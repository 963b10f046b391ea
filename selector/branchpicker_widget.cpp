/*
 * Ties one control instance to a Qt widget. The constructor creates the control, becomes its site
 * and then builds the view on its TreeView1, so the view depends on the control and has to go
 * before it. Host calls and resizes pass down to the control, while property changes and ambient
 * font requests come back through the site methods.
 */
#include "selector/branchpicker_widget.h"

#include <QResizeEvent>
#include <new>

#include "platform/forms/untrapped_error.h"

BranchpickerWidget::BranchpickerWidget(QWidget* parent) : QWidget(parent) {
  CComObject<CBranchpicker>* control = nullptr;
  if (FAILED(CComObject<CBranchpicker>::CreateInstance(&control))) throw std::bad_alloc();
  // CreateInstance hands the object over with a reference count of zero; this takes the reference
  // that the destructor releases.
  static_cast<_Branchpicker*>(control)->AddRef();
  m_control = control;
  m_control->SetSite(this);
  m_view = new norrik::forms::TreeViewWidget(m_control->TreeView1(), this);
  m_control->SetExtent(width(), height());
}

BranchpickerWidget::~BranchpickerWidget() {
  // The view goes first: it holds on to TreeView1, which goes with the control.
  delete m_view;
  // A client may still hold a reference, so the control can outlive the Release below; without a
  // site or sink it no longer calls back into either.
  m_control->SetSite(nullptr);
  m_control->Advise(nullptr);
  static_cast<_Branchpicker*>(m_control)->Release();
}

_Branchpicker* BranchpickerWidget::Control() const { return m_control; }

void BranchpickerWidget::Advise(__Branchpicker* sink) { m_control->Advise(sink); }

HRESULT BranchpickerWidget::InitProperties() { return m_control->InitProperties(); }

HRESULT BranchpickerWidget::ReadProperties(const norrik::forms::PropertyBag& bag) {
  return m_control->ReadProperties(bag);
}

HRESULT BranchpickerWidget::WriteProperties(norrik::forms::PropertyBag& bag) {
  return m_control->WriteProperties(bag);
}

void BranchpickerWidget::SetSite(norrik::forms::ControlSite* site) {
  // Passing null puts the widget back, so the control keeps a site until the destructor.
  m_control->SetSite(site ? site : this);
}

void BranchpickerWidget::SetPropertyChangedCallback(
    std::function<void(std::u16string_view)> callback) {
  m_propertyChanged = std::move(callback);
}

void BranchpickerWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  norrik::forms::RunGuarded(
      [&] { m_control->SetExtent(event->size().width(), event->size().height()); });
}

void BranchpickerWidget::OnPropertyChanged(std::u16string_view name) {
  if (m_propertyChanged) m_propertyChanged(name);
}

HRESULT BranchpickerWidget::GetAmbientFont(IFontDisp** ppFont) {
  const QFont f = font();
  norrik::forms::FontDesc d;
  d.name = reinterpret_cast<const char16_t*>(f.family().utf16());
  // Qt returns -1 as the point size of a font set in pixels; such a font is reported as 8.25
  // points.
  d.size = f.pointSizeF() > 0 ? f.pointSizeF() : 8.25;
  d.weight = static_cast<SHORT>(f.bold() ? 700 : 400);
  d.bold = f.bold();
  d.italic = f.italic();
  d.underline = f.underline();
  d.strikethrough = f.strikeOut();
  return norrik::forms::CreateStdFont(d, ppFont);
}
