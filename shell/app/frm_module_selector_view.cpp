/*
 * Builds the dialog's widgets once, then copies the presenter's values into them each time
 * StateChanged is called. Input goes the other way: clicks, F1 and the close event are handed to
 * the presenter inside RunGuarded, and the view alters no choice itself. RowsBuilt replaces the
 * widgets of the module rows and ends in StateChanged, so the constructor can use it for the first
 * fill once everything else exists.
 */
#include "shell/app/frm_module_selector_view.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "platform/forms/qt/draw_plan_painter.h"
#include "platform/forms/qt/form_shots.h"
#include "platform/forms/untrapped_error.h"
#include "shell/startup/frm_exit.h"

using namespace norrik::forms;

namespace {

int Px(LONG twips) { return static_cast<int>(twips / kTwipsPerPixel); }

// The modifiers add up as bits, 1 for Shift, 2 for Ctrl and 4 for Alt, so Ctrl+Alt gives 6.
int Shift(Qt::KeyboardModifiers m) {
  return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

void PlaceButton(QPushButton& b, LONG left, LONG top, LONG width, LONG height) {
  b.setGeometry(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace

ModuleSelectorDialogView::ModuleSelectorDialogView(CModuleSelectorDialog& presenter, QWidget* owner)
    : QDialog(owner), m_presenter(presenter) {
  setObjectName(QStringLiteral("frmModuleSelector"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ToQColor(vbButtonFace));
  setPalette(palette);
  FontDesc tahoma;
  tahoma.name = u"Tahoma";
  setFont(ToQFont(tahoma));
  // Tops in twips; the first label is the heading and is made bold below.
  const LONG tops[] = {105, 510, 765, 1020};
  for (std::size_t i = 0; i < m_labels.size(); ++i) {
    m_labels[i] = new QLabel(this);
    m_labels[i]->move(Px(150), Px(tops[i]));
    if (i == 0) {
      QFont bold = m_labels[i]->font();
      bold.setBold(true);
      m_labels[i]->setFont(bold);
    }
  }
  for (std::size_t i = 0; i < m_headers.size(); ++i) m_headers[i] = new PanelWidget(m_presenter.panHeader[i], this);
  // The description, check box and buttons are children of this panel with places relative to it,
  // so moving the panel in StateChanged moves them all.
  m_bottom = new QWidget(this);
  m_description = new PanelWidget(m_presenter.panModuleDescription, m_bottom);
  m_keep = new QCheckBox(m_bottom);
  m_keep->setGeometry(Px(150), Px(675), Px(4500), Px(255));
  // clicked comes from the user only. With toggled, the setChecked call in StateChanged would
  // write back into the presenter.
  QObject::connect(m_keep, &QCheckBox::clicked, this, [this](bool on) {
    RunGuarded([&] { m_presenter.chkSaveSelection.SetValue(on ? vbChecked : vbUnchecked); });
  });
  m_help = new QPushButton(QStringLiteral("?"), m_bottom);
  QFont big = m_help->font();
  big.setPixelSize(19);
  m_help->setFont(big);
  PlaceButton(*m_help, 6555, 510, 570, 570);
  m_start = new QPushButton(m_bottom);
  PlaceButton(*m_start, 7245, 510, 1500, 570);
  m_cancel = new QPushButton(m_bottom);
  PlaceButton(*m_cancel, 8850, 510, 1500, 570);
  QObject::connect(m_help, &QPushButton::clicked, this, [this] { RunGuarded([&] { m_presenter.pbHelp.PerformClick(); }); });
  QObject::connect(m_start, &QPushButton::clicked, this, [this] { RunGuarded([&] { m_presenter.pbStart.PerformClick(); }); });
  QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { RunGuarded([&] { m_presenter.pbCancel.PerformClick(); }); });
  // Must come after all widgets are made: RowsBuilt runs StateChanged, which touches the labels,
  // the bottom panel and the buttons.
  m_presenter.SetView(this);
  RowsBuilt();
}

// The presenter must outlive the view; clearing its pointer keeps it from calling a view that is
// gone.
ModuleSelectorDialogView::~ModuleSelectorDialogView() { m_presenter.SetView(nullptr); }

// The row widgets are built from the controls of the presenter's rows, so a new set of rows needs
// new widgets. The old ones are deleted by hand, as the dialog would otherwise keep them as
// children until it closes.
void ModuleSelectorDialogView::RowsBuilt() {
  for (auto& row : m_rows) {
    delete row.descr;
    delete row.min;
    delete row.max;
    delete row.main;
    delete row.unit;
  }
  m_rows.clear();
  for (auto& row : m_presenter.rows) {
    RowWidgets w{new PanelWidget(row->panDescr, this), new PanelWidget(row->panMin, this),
                 new PanelWidget(row->panMax, this), new ModuleSelectorWidget(row->mosSelector, this),
                 new ModuleSelectorWidget(row->mosModuleUnitSelector, this)};
    m_rows.push_back(w);
  }
  StateChanged();
}

void ModuleSelectorDialogView::StateChanged() {
  const auto& t = m_presenter.IvTranslator1;
  setWindowTitle(ToQString(t.Translate(m_presenter.Caption)));
  for (std::size_t i = 0; i < m_labels.size(); ++i) {
    m_labels[i]->setText(ToQString(t.Translate(m_presenter.lblSelect[i])));
    m_labels[i]->adjustSize();
  }
  for (auto* header : m_headers) header->Sync();
  // Bounded by the shorter of the two lists, so a call made while rows and widgets are out of step
  // touches only pairs that exist.
  for (std::size_t r = 0; r < m_rows.size() && r < m_presenter.rows.size(); ++r) {
    auto& row = *m_presenter.rows[r];
    auto& w = m_rows[r];
    w.descr->Sync();
    w.min->Sync();
    w.max->Sync();
    for (auto [widget, selector] : {std::pair{w.main, &row.mosSelector}, std::pair{w.unit, &row.mosModuleUnitSelector}}) {
      const ControlPlace& place = selector->Placement;
      // Centres the selector on the height of its row's description: with a row of 40 pixels and a
      // selector of 24, it sits 8 pixels below the placement's top.
      widget->move(Px(place.Left), Px(place.Top) + (Px(row.panDescr.Height) - Px(selector->Height())) / 2);
      widget->setVisible(place.Visible);
      widget->Sync();
    }
  }
  const int width = Px(m_presenter.FormWidth);
  // FormHeight includes the window frame, while setFixedSize takes the inner area, so the frame's
  // share comes off first.
  const int height = Px(m_presenter.FormHeight - CModuleSelectorDialog::kFrameHeight);
  setFixedSize(width, height);
  // Hung from the lower edge, so the panel follows whatever height the form has now.
  m_bottom->setGeometry(0, height - Px(CModuleSelectorDialog::kBottomPanelHeight), width,
                        Px(CModuleSelectorDialog::kBottomPanelHeight));
  m_description->Sync();
  m_keep->setText(ToQString(t.Translate(m_presenter.chkSaveSelection.Caption)));
  m_keep->setChecked(m_presenter.chkSaveSelection.Value() == vbChecked);
  m_start->setText(ToQString(t.Translate(m_presenter.pbStart.Caption)));
  m_start->setEnabled(m_presenter.pbStart.Enabled);
  m_cancel->setText(ToQString(t.Translate(m_presenter.pbCancel.Caption)));
  ScheduleFormPicture(*this, QStringLiteral("frmModuleSelector"));
}

void ModuleSelectorDialogView::Hide() {
  // Marks a close begun by the presenter, so that a close event arriving during done() does not
  // ask Form_QueryUnload again. The result is Rejected whatever was chosen; the choice has to be
  // read from the presenter.
  m_hiding = true;
  done(QDialog::Rejected);
  m_hiding = false;
}

void ModuleSelectorDialogView::keyPressEvent(QKeyEvent* event) {
  RunGuarded([&] {
    if (event->key() == Qt::Key_F1) m_presenter.Form_KeyDown(vbKeyF1, Shift(event->modifiers()));
  });
  // Returns before QDialog sees the key, since its own handling of Escape calls reject() instead
  // of taking the path through close().
  if (event->key() == Qt::Key_Escape) {
    close();  // as the close box: Cancel
    return;
  }
  QDialog::keyPressEvent(event);
}

void ModuleSelectorDialogView::closeEvent(QCloseEvent* event) {
  // The presenter is told of the user's close but cannot stop it: the event is accepted either
  // way.
  if (!m_hiding) RunGuarded([&] { m_presenter.Form_QueryUnload(); });
  event->accept();
}

void ModuleSelectorDialogView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Puts the two centres together on every show. An owner of 800 x 600 at (100, 50) has its centre
  // at (499, 349), a dialog of 600 x 400 at (299, 199), so the dialog moves to (200, 150). This
  // holds for an owner that is a window itself, whose geometry is in screen coordinates.
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  ScheduleFormPicture(*this, QStringLiteral("frmModuleSelector"));
}
