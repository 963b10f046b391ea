/*
 * Builds the settings window and the restart confirmation from Qt widgets and keeps them in step
 * with presenters that hold the real state. QtSettingsHost creates the window, hands its tree
 * control to the presenter, runs it modally and then destroys it. User input goes from a widget
 * signal to the presenter, and StateChanged copies the presenter's state back to the widgets, with
 * m_updating set so that the copy is not taken for input. A presenter must outlive its view,
 * because the view keeps a reference to it and the settings view still calls it from its
 * destructor.
 */
#include "shell/app/settings_views.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

#include "platform/com/atlcom.h"
#include "platform/forms/controls.h"
#include "platform/forms/qt/form_shots.h"
#include "platform/forms/untrapped_error.h"
#include "selector/branchpicker_widget.h"
#include "shell/app/touch_scroll_bars.h"
#include "shell/app/view_helpers.h"

namespace {

// Callers pass lambdas that capture their locals by reference, so f has to be finished before this
// returns; it must not be stored or queued.
template <class F>
void Guarded(F&& f) {
  norrik::forms::RunGuarded(std::forward<F>(f));
}

// A field's "+" and "-": side by side on the instrument, "+" above "-" on a PC.
void AddStepButtons(QGridLayout* grid, int row, QPushButton* up, QPushButton* down, bool sideBySide) {
  // Both grids keep the caption in column 0 and the value in column 1, so the buttons start at
  // column 2. Side by side they take columns 2 and 3; stacked they share column 2.
  if (sideBySide) {
    grid->addWidget(up, row, 2);
    grid->addWidget(down, row, 3);
    return;
  }
  auto* stack = new QVBoxLayout;
  stack->setSpacing(0);
  stack->addWidget(up);
  stack->addWidget(down);
  grid->addLayout(stack, row, 2);
}

// Red is in bits 16 to 23 and blue in the lowest byte, so 0x3A6EA5 gives red 58, green 110, blue
// 165. The top byte is dropped.
QColor ColorOf(DWORD rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace

// An up-down list: the selected item between a down and an up arrow.
class UpDownListView : public QWidget {
 public:
  // The list is held by reference and must outlive the widget. A click only steps the list: the
  // text here changes when the owner calls Refresh, which SettingsView does from StateChanged.
  UpDownListView(QWidget* parent, norrik::forms::UpDownList& list) : QWidget(parent), m_list(list) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_down = new QPushButton(QStringLiteral("<"), this);
    m_text = new QLabel(this);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setFrameShape(QFrame::StyledPanel);
    m_up = new QPushButton(QStringLiteral(">"), this);
    m_down->setFixedWidth(24);
    m_up->setFixedWidth(24);
    row->addWidget(m_down);
    row->addWidget(m_text, 1);
    row->addWidget(m_up);
    QObject::connect(m_down, &QPushButton::clicked, this, [this] { Guarded([&] { m_list.Step(-1); }); });
    QObject::connect(m_up, &QPushButton::clicked, this, [this] { Guarded([&] { m_list.Step(1); }); });
  }
  void Refresh() {
    const LONG i = m_list.ListIndex();
    // A negative index means that nothing is selected. The text is then blank, and List is not
    // asked for an item.
    m_text->setText(i >= 0 ? Q(m_list.List(i)) : QString());
    // Disabling the whole widget greys both arrows and the text together.
    setEnabled(m_list.Enabled);
  }

 private:
  norrik::forms::UpDownList& m_list;
  QPushButton* m_down;
  QPushButton* m_up;
  QLabel* m_text;
};

// The wedge beside the volume glider: three lines, wide at the top, pointed at the bottom.
class VolumeWedge : public QWidget {
 public:
  explicit VolumeWedge(QWidget* parent) : QWidget(parent) { setFixedWidth(18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // The margins keep the lines inside the widget: at the fixed width of 18, x runs from 1 to 16,
    // and y stops 8 pixels short of the top and bottom edges.
    const int top = 8, bottom = height() - 8, right = width() - 2;
    p.drawLine(1, top, right, top);
    p.drawLine(right, top, 1, bottom);
    p.drawLine(1, top, 1, bottom);
  }
};

// The tree's events: NodeClick to the presenter.
struct SettingsView::Sink final : __Branchpicker {
  // The sink is reference counted apart from the view, so it can outlive it if the control still
  // holds a reference. That is why it has its own active flag.
  explicit Sink(CSettingsDialog& p) : presenter(p) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Success hands out a counted reference that the caller must release. For another interface
    // the out pointer is set to null before the error is returned.
    if (riid == IID_IUnknown || riid == IID___Branchpicker) {
      *ppv = static_cast<__Branchpicker*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    // The count is copied to a local because refs no longer exists once the object has deleted
    // itself.
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Click() override { return S_OK; }
  HRESULT DblClick() override { return S_OK; }
  HRESULT Expand(Node*) override { return S_OK; }
  HRESULT NodeCheck(Node*) override { return S_OK; }
  HRESULT NodeClick(Node* node) override {
    // The view's destructor clears active, so a click that arrives during or after teardown does
    // not reach the presenter.
    if (active) presenter.tvsStartupApps_NodeClick(node);
    return S_OK;
  }
  HRESULT Collapse(Node*) override { return S_OK; }
  CSettingsDialog& presenter;
  // The first reference belongs to the creator: the view takes it with new and gives it back with
  // Release in its destructor.
  ULONG refs = 1;
  bool active = true;
};

SettingsView::SettingsView(CSettingsDialog& presenter, QWidget* owner)
    : QDialog(owner), m_presenter(presenter) {
  // The instrument form has more controls than the PC form. Widgets built only for the instrument
  // leave their members null on a PC, and StateChanged tests those members before using them.
  const bool instrument = presenter.IsInstrument();
  // Picture builds its picture names from this object name, so it has to be set before the first
  // StateChanged at the end of the constructor.
  setObjectName(Q(presenter.FormName()));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  // 9315 x 6030 and 5580 x 6030 twips.
  setFixedSize(instrument ? 621 : 372, 402);
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSizeF(8.25);
  setFont(font);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  m_tabs = new QTabWidget(this);
  layout->addWidget(m_tabs, 1);

  // Tab 0: monitor and sound.
  auto* monitor = new QWidget;
  auto* monitorRow = new QHBoxLayout(monitor);
  if (instrument) {
    auto* bc = Frame(monitor, u"Brightness and Contrast");
    auto* g = new QGridLayout(bc);
    // The sliders go in columns 0 and 2, which leaves column 1 between them for the shared "Max."
    // and "Min." scale.
    for (int i = 0; i < 2; ++i) {
      m_bc[static_cast<std::size_t>(i)] = Slider(bc, presenter.GliderBC[static_cast<std::size_t>(i)]);
      g->addWidget(m_bc[static_cast<std::size_t>(i)], 0, i * 2, Qt::AlignHCenter);
      g->addWidget(new QLabel(i == 0 ? QStringLiteral("\u2600") : QStringLiteral("\u25D1"), bc), 1, i * 2,
                   Qt::AlignHCenter);
    }
    auto* scale = new QVBoxLayout;
    scale->addWidget(Caption(bc, u"Max."));
    scale->addStretch(1);
    scale->addWidget(Caption(bc, u"Min."));
    g->addLayout(scale, 0, 1);
    monitorRow->addWidget(bc);
  }
  auto* volume = Frame(monitor, u"Volume");
  auto* vl = new QVBoxLayout(volume);
  m_volume = Slider(volume, presenter.GliderVol);
  auto* volumeRow = new QHBoxLayout;
  volumeRow->addWidget(m_volume);
  volumeRow->addWidget(new VolumeWedge(volume));
  vl->addLayout(volumeRow, 1);
  auto* speaker = new QLabel(volume);
  speaker->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
  vl->addWidget(speaker, 0, Qt::AlignHCenter);
  monitorRow->addWidget(volume);
  auto* theme = Frame(monitor, u"Theme Color");
  auto* tl = new QVBoxLayout(theme);
  // The preview fills the frame above its list: the frame shows the colour, never an empty box.
  auto* swatch = new QFrame(theme);
  swatch->setObjectName(QStringLiteral("HorzHeader2"));
  swatch->setFrameShape(QFrame::Box);
  swatch->setMinimumHeight(22);
  // StateChanged shows the theme colour by changing the palette's Window role. Without auto-fill
  // the frame would not paint that role and the colour would stay invisible.
  swatch->setAutoFillBackground(true);
  m_header = swatch;
  m_colors = new UpDownListView(theme, presenter.udlColors);
  tl->addWidget(m_header, 1);
  tl->addWidget(m_colors);
  monitorRow->addWidget(theme);
  // Pages are added without a title, and StateChanged fills in the translated ones. The order of
  // the addTab calls matters, because the page index is the number exchanged with the presenter's
  // SSTab1.
  m_tabs->addTab(monitor, QString());

  // Tab 1: date and time.
  auto* date = new QWidget;
  auto* dateRow = new QHBoxLayout(date);
  auto* dateBox = Frame(date, u"Date");
  auto* dg = new QGridLayout(dateBox);
  // Caption stores these pointers for later translation. The array is local, but its elements
  // point to string literals, which last as long as the program.
  const char16_t* dateLabels[] = {u"Year:", u"Month:", u"Day:"};
  for (int i = 0; i < 3; ++i) {
    dg->addWidget(Caption(dateBox, dateLabels[i]), i, 0);
    m_fields[static_cast<std::size_t>(i)] = new QLabel(dateBox);
    m_fields[static_cast<std::size_t>(i)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_fields[static_cast<std::size_t>(i)]->setFrameShape(QFrame::StyledPanel);
    dg->addWidget(m_fields[static_cast<std::size_t>(i)], i, 1);
    // The row number doubles as the presenter's index: 0 is the year, 1 the month and 2 the day.
    // It is captured by value because the loop variable is gone when the click comes.
    QPushButton* up = Button(dateBox, QStringLiteral("+"), [this, i] { m_presenter.pbDateUp_Click(i); });
    QPushButton* down = Button(dateBox, QStringLiteral("-"), [this, i] { m_presenter.pbDateDown_Click(i); });
    // Only the year's "-" button is kept, since StateChanged enables or disables it on its own.
    if (i == 0) m_yearDown = down;
    AddStepButtons(dg, i, up, down, instrument);
  }
  auto* timeBox = Frame(date, u"Time");
  auto* tg = new QGridLayout(timeBox);
  const char16_t* timeLabels[] = {u"Hour:", u"Minutes:"};
  for (int i = 0; i < 2; ++i) {
    tg->addWidget(Caption(timeBox, timeLabels[i]), i, 0);
    // Hour and minutes follow the three date fields in the same array, so i = 0 gives m_fields[3]
    // and i = 1 gives m_fields[4].
    QLabel*& field = m_fields[static_cast<std::size_t>(3 + i)];
    field = new QLabel(timeBox);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setFrameShape(QFrame::StyledPanel);
    tg->addWidget(field, i, 1);
  }
  AddStepButtons(tg, 0, Button(timeBox, QStringLiteral("+"), [this] { m_presenter.pbHourPlus_Click(); }),
                 Button(timeBox, QStringLiteral("-"), [this] { m_presenter.pbHourMinus_Click(); }), instrument);
  AddStepButtons(tg, 1, Button(timeBox, QStringLiteral("+"), [this] { m_presenter.pbMinPlus_Click(); }),
                 Button(timeBox, QStringLiteral("-"), [this] { m_presenter.pbMinMinus_Click(); }), instrument);
  dateRow->addWidget(dateBox);
  dateRow->addWidget(timeBox);
  m_tabs->addTab(date, QString());

  // Tab 2: system.
  auto* system = new QWidget;
  auto* sl = new QVBoxLayout(system);
  auto* lang = Frame(system, u"Language and Keyboard");
  auto* lg = new QGridLayout(lang);
  lg->addWidget(Caption(lang, u"Language:"), 0, 0);
  m_languages[0] = new UpDownListView(lang, presenter.udlLanguage[0]);
  lg->addWidget(m_languages[0], 0, 1);
  if (instrument) {
    lg->addWidget(Caption(lang, u"Keyboard:"), 1, 0);
    m_languages[1] = new UpDownListView(lang, presenter.udlLanguage[1]);
    lg->addWidget(m_languages[1], 1, 1);
    m_softKb = new QCheckBox(lang);
    lg->addWidget(m_softKb, 2, 0, 1, 2);
    // The clicked signal comes from the user and not from setChecked, so StateChanged can set the
    // box without a report going back to the presenter.
    QObject::connect(m_softKb, &QCheckBox::clicked, this, [this](bool on) {
      if (!m_updating)
        Guarded([&] { m_presenter.chkUseSoftKB.SetValue(on ? norrik::forms::vbChecked : norrik::forms::vbUnchecked); });
    });
  }
  sl->addWidget(lang);
  auto* reset = Frame(system, u"Revert to factory settings");
  auto* rl = new QVBoxLayout(reset);
  if (!instrument) rl->addWidget(Caption(reset, u"You can revert to the initial configuration."));
  m_default = Button(reset, QString(), [this] { m_presenter.pbDefault_Click(); });
  rl->addWidget(m_default);
  sl->addWidget(reset);
  sl->addStretch(1);
  m_tabs->addTab(system, QString());

  // Tab 3: start-up.
  auto* startup = new QWidget;
  auto* stl = new QVBoxLayout(startup);
  if (instrument) {
    auto* iface = Frame(startup, u"Startup Interface");
    auto* il = new QHBoxLayout(iface);
    for (int i = 0; i < 2; ++i) {
      m_start[static_cast<std::size_t>(i)] = new QRadioButton(iface);
      il->addWidget(m_start[static_cast<std::size_t>(i)]);
      // As with the check box, a setChecked call from StateChanged does not emit clicked. The
      // index i is 0 or 1, the same one StateChanged uses to read the option's caption and value.
      QObject::connect(m_start[static_cast<std::size_t>(i)], &QRadioButton::clicked, this, [this, i] {
        if (!m_updating) Guarded([&] { m_presenter.optShellStart.Select(i); });
      });
    }
    stl->addWidget(iface);
  }
  auto* apps = Frame(startup, u"Startup Applications");
  auto* al = new QVBoxLayout(apps);
  m_tree = new BranchpickerWidget(apps);
  m_tree->InitProperties();
  UseTouchScrollBars(*m_tree->TreeView1View());
  // The view keeps the sink's first reference, whatever references Advise may add. The destructor
  // undoes both steps.
  m_sink = new Sink(presenter);
  m_tree->Advise(m_sink);
  al->addWidget(m_tree);
  stl->addWidget(apps, 1);
  m_tabs->addTab(startup, QString());
  // Connected after the pages are in place: adding the first page to an empty tab widget makes it
  // current and emits currentChanged, which would otherwise reach the presenter as a tab chosen by
  // the user.
  QObject::connect(m_tabs, &QTabWidget::currentChanged, this,
                   [this](int tab) { if (!m_updating) Guarded([&] { m_presenter.SSTab1.SetTab(tab); }); });

  // The buttons.
  auto* buttons = new QHBoxLayout;
  if (instrument) {
    m_help = Button(this, QStringLiteral("?"), [this] { m_presenter.pbHelp_Click(); });
    QFont big = m_help->font();
    big.setPointSizeF(14.25);
    m_help->setFont(big);
    buttons->addWidget(m_help);
  }
  buttons->addStretch(1);
  m_close = Button(this, QString(), [this] { m_presenter.pbClose_Click(); });
  m_apply = Button(this, QString(), [this] { m_presenter.pbApply_Click(); });
  buttons->addWidget(m_close);
  buttons->addWidget(m_apply);
  layout->addLayout(buttons);

  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Guarded([&] { m_presenter.Timer1_Timer(); }); });
  // The view is announced only now because StateChanged uses m_tabs, m_volume, m_header and the
  // buttons without a null test. An earlier call from the presenter would find them unset.
  presenter.SetView(this);
  StateChanged();
  // The captions are wider in this font than in the original's: the dialog grows to show every tab.
  setFixedWidth(std::max(width(), m_tabs->tabBar()->sizeHint().width() + 32));
}

SettingsView::~SettingsView() {
  // Detaching comes first, so the presenter no longer has this view to call while the rest is
  // taken down.
  m_presenter.SetView(nullptr);
  if (m_sink) {
    // The order matters: silence the sink, disconnect it from the tree, then drop the view's own
    // reference, which may delete it. The tree is a child widget and is still alive here, because
    // Qt deletes children after this body has run.
    m_sink->active = false;
    m_tree->Advise(nullptr);
    m_sink->Release();
  }
}

IDispatch* SettingsView::TreeControl() const { return m_tree->Control(); }

// Callers pass an empty text for buttons whose caption StateChanged translates. With this view as
// the connection's context, the connection ends when the view is destroyed.
QPushButton* SettingsView::Button(QWidget* parent, const QString& text, std::function<void()> click) {
  auto* b = new QPushButton(text, parent);
  QObject::connect(b, &QPushButton::clicked, this, [click = std::move(click)] { Guarded(click); });
  return b;
}

// Registers the frame so that StateChanged can set its title; until then the title is empty.
QGroupBox* SettingsView::Frame(QWidget* parent, const char16_t* caption) {
  auto* frame = new QGroupBox(parent);
  m_frames.emplace_back(frame, caption);
  return frame;
}

QLabel* SettingsView::Caption(QWidget* parent, const char16_t* caption) {
  auto* label = new QLabel(parent);
  m_labels.emplace_back(label, caption);
  return label;
}

// The three handlers keep a reference to the glider, so it must live as long as the view. The
// callers pass members of the presenter.
QSlider* SettingsView::Slider(QWidget* parent, norrik::forms::Glider& glider) {
  auto* s = new QSlider(Qt::Vertical, parent);
  s->setRange(norrik::forms::Glider::kMin, norrik::forms::Glider::kMax);
  s->setMinimumHeight(150);
  // sliderMoved is emitted while the handle is dragged, and the glider follows every position. The
  // end of the drag is reported separately through Release.
  QObject::connect(s, &QSlider::sliderMoved, this, [this, &glider](int v) {
    if (!m_updating) Guarded([&] { glider.Move(v); });
  });
  QObject::connect(s, &QSlider::sliderReleased, this, [this, &glider] {
    if (!m_updating) Guarded([&] { glider.Release(); });
  });
  QObject::connect(s, &QSlider::actionTriggered, this, [this, s, &glider](int action) {
    // A drag also triggers an action, SliderMove, which sliderMoved has already handled; counting
    // it here would move the glider twice.
    if (m_updating || action == QAbstractSlider::SliderMove) return;
    // At this point Qt has set the new slider position, but the glider still has the old value, so
    // the difference is the step. With the glider at 40 and a page step up to 50, StepBy gets 10.
    Guarded([&] { glider.StepBy(s->sliderPosition() - glider.Value()); });
  });
  return s;
}

void SettingsView::StateChanged() {
  // Setting the current tab below emits currentChanged. With this flag up, its handler ignores the
  // signal instead of sending the tab back to the presenter.
  m_updating = true;
  CSettingsDialog& p = m_presenter;
  // Captions are translated afresh on each call, so a changed dictionary language shows at the
  // next StateChanged without rebuilding the window.
  auto tr = [&](const char16_t* text) { return Q(p.IvTranslator1.Translate(text)); };
  setWindowTitle(tr(p.Caption.c_str()));
  for (const auto& [frame, caption] : m_frames) frame->setTitle(tr(caption));
  for (const auto& [label, caption] : m_labels) label->setText(tr(caption));
  for (int i = 0; i < p.SSTab1.Tabs(); ++i) m_tabs->setTabText(i, tr(p.SSTab1.TabCaption(i).c_str()));
  m_tabs->setCurrentIndex(p.SSTab1.Tab());
  for (std::size_t i = 0; i < 2; ++i)
    if (m_bc[i]) {
      m_bc[i]->setEnabled(p.GliderBC[i].Enabled);
      // While the user holds the handle, its position is left alone; otherwise an update such as
      // the timer's could pull it out from under the pointer.
      if (!m_bc[i]->isSliderDown()) m_bc[i]->setValue(p.GliderBC[i].Value());
    }
  m_volume->setEnabled(p.GliderVol.Enabled);
  if (!m_volume->isSliderDown()) m_volume->setValue(p.GliderVol.Value());
  QPalette pal = m_header->palette();
  pal.setColor(QPalette::Window, ColorOf(p.HorzHeader2.Color()));
  m_header->setPalette(pal);
  m_colors->Refresh();
  for (UpDownListView* l : m_languages)
    if (l) l->Refresh();
  for (int i = 0; i < 3; ++i) m_fields[static_cast<std::size_t>(i)]->setText(Q(p.dateTime.DateText(i)));
  m_fields[3]->setText(Q(p.dateTime.HourText()));
  m_fields[4]->setText(Q(p.dateTime.MinuteText()));
  if (m_yearDown) m_yearDown->setEnabled(p.dateTime.YearDownEnabled());
  if (m_softKb) {
    m_softKb->setText(tr(p.chkUseSoftKB.Caption.c_str()));
    m_softKb->setChecked(p.chkUseSoftKB.Value() == norrik::forms::vbChecked);
  }
  for (int i = 0; i < 2; ++i)
    if (m_start[static_cast<std::size_t>(i)]) {
      m_start[static_cast<std::size_t>(i)]->setText(tr(p.optShellStart.Caption(i).c_str()));
      m_start[static_cast<std::size_t>(i)]->setChecked(p.optShellStart.Value(i));
    }
  m_default->setText(tr(p.pbDefault.Caption.c_str()));
  m_default->setEnabled(p.pbDefault.Enabled);
  m_close->setText(tr(p.pbClose.Caption.c_str()));
  m_close->setEnabled(p.pbClose.Enabled);
  m_apply->setText(tr(p.pbApply.Caption.c_str()));
  m_apply->setEnabled(p.pbApply.Enabled);
  // A running timer is not started again, because start would begin a new 1000 ms wait. If
  // StateChanged came every 300 ms, a restart each time would keep the tick from ever arriving.
  if (p.Timer1Enabled && !m_timer.isActive()) m_timer.start(1000);
  if (!p.Timer1Enabled && m_timer.isActive()) m_timer.stop();
  m_updating = false;
  // The picture's name contains the current tab, so this comes after setCurrentIndex.
  Picture();
}

void SettingsView::Picture() {
  // The name joins the form and the tab: "frmPCSettings" on tab 2 gives "frmPCSettings-2".
  norrik::forms::ScheduleFormPicture(
      *this, objectName() + QStringLiteral("-") + QString::number(m_tabs->currentIndex()));
}

// Hiding a dialog also ends its exec loop, so this lets ShowSettingsDialog continue and destroy
// the view.
void SettingsView::Hide() { hide(); }

void SettingsView::FocusClose() {
  if (m_close->isVisible()) m_close->setFocus();
}

void SettingsView::keyPressEvent(QKeyEvent* event) {
  // Packs the modifiers into bits: Shift is 1, Ctrl is 2 and Alt is 4. Ctrl+Shift+F1 therefore
  // passes 3.
  const int shift = (event->modifiers() & Qt::ShiftModifier ? 1 : 0) |
                    (event->modifiers() & Qt::ControlModifier ? 2 : 0) |
                    (event->modifiers() & Qt::AltModifier ? 4 : 0);
  if (event->key() == Qt::Key_F1) {
    Guarded([&] { m_presenter.Form_KeyDown(112, shift); });
    return;
  }
  // Escape goes to the presenter as character 27 and returns here. QDialog's own handling would
  // reject the dialog without the presenter hearing of it.
  if (event->key() == Qt::Key_Escape) {
    Guarded([&] { m_presenter.Form_KeyPress(27); });
    return;
  }
  QDialog::keyPressEvent(event);
}

void SettingsView::closeEvent(QCloseEvent* event) {
  // Closing from the title bar takes the same path as the Close button, so the presenter sees one
  // kind of close. The event is accepted whatever the presenter did.
  Guarded([&] { m_presenter.pbClose_Click(); });
  event->accept();
}

void SettingsView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Picture();
  norrik::forms::AnswerUnattended(*this, [this] { Guarded([&] { m_presenter.pbClose_Click(); }); });
}

// The texts are translated once, here, and do not follow a later language change. This is enough
// because ConfirmRestart builds a new view for each question.
ConfirmRestartView::ConfirmRestartView(CConfirmRestart& presenter, QWidget* owner)
    : QDialog(owner), m_presenter(presenter) {
  setObjectName(QStringLiteral("frmConfirmRestart"));
  setFixedSize(430, 159);  // 6450 x 2385 twips
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSizeF(8.25);
  setFont(font);
  setModal(true);
  auto tr = [&](const char16_t* text) { return Q(presenter.IvTranslator1.Translate(text)); };
  setWindowTitle(tr(u"Revert to Factory Settings"));
  auto* grid = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  auto* sure = new QLabel(tr(u"Are you sure?"), this);
  QFont bold = sure->font();
  bold.setBold(true);
  sure->setFont(bold);
  grid->addWidget(sure, 0, 1);
  auto* text = new QLabel(
      tr(u"To apply the factory settings, click on \"Apply\". To return to the Settings menu, click on \"Cancel\"."),
      this);
  text->setWordWrap(true);
  grid->addWidget(text, 1, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* apply = new QPushButton(tr(u"Apply"), this);
  auto* cancel = new QPushButton(tr(u"Cancel"), this);
  row->addWidget(apply);
  row->addWidget(cancel);
  grid->addLayout(row, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  // The callback captures this view, so the presenter may use it only while the view exists.
  presenter.Hidden = [this] { hide(); };
  QObject::connect(apply, &QPushButton::clicked, this, [this] { Guarded([&] { m_presenter.pbRestart_Click(); }); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { Guarded([&] { m_presenter.pbCancel_Click(); }); });
}

void ConfirmRestartView::closeEvent(QCloseEvent* event) {
  // If the presenter already counts as hidden, the question has been dealt with and
  // Form_QueryUnload is not run for the same window.
  if (m_presenter.Visible()) Guarded([&] { m_presenter.Form_QueryUnload(); });
  event->accept();
}

void ConfirmRestartView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  norrik::forms::ScheduleFormPicture(*this, QStringLiteral("frmConfirmRestart"));
  // The answer supplied for an unattended run is Cancel, not Apply.
  norrik::forms::AnswerUnattended(*this, [this] { Guarded([&] { m_presenter.pbCancel_Click(); }); });
}

// The view has to exist before SetTree, because it creates the tree control. Form_Load comes last,
// when both the view and the tree are attached.
void QtSettingsHost::LoadSettingsDialog(CSettingsDialog& dialog) {
  m_view = std::make_unique<SettingsView>(dialog, m_owner);
  dialog.SetTree(m_view->TreeControl());
  dialog.Form_Load();
}

void QtSettingsHost::ShowSettingsDialog(CSettingsDialog& dialog) {
  if (!m_view) return;
  // exec blocks until the window is hidden. If the presenter is not marked visible after loading,
  // the window is never shown, but the view is destroyed all the same.
  if (dialog.Visible) m_view->exec();
  m_view.reset();
}

void QtSettingsHost::UnloadSettingsDialog() {
  if (!m_view) return;
  m_view->hide();
  m_view.reset();
}

bool QtSettingsHost::ConfirmRestart(CSettingsDialog& owner) {
  CConfirmRestart confirm(owner.Shell().DictionaryPath, owner.Shell().CurrentLanguage);
  // The open settings window becomes the parent, so the question stays on top of it. Without one,
  // the host's own owner is used.
  ConfirmRestartView view(confirm, m_view ? static_cast<QWidget*>(m_view.get()) : m_owner);
  // The pointer refers to a local and is valid only while exec runs. It lets CloseSettingsDialog
  // reach the question, and is cleared straight afterwards so that it cannot dangle.
  m_confirm = &view;
  view.exec();
  m_confirm = nullptr;
  return confirm.Restart();
}

void QtSettingsHost::CloseSettingsDialog() {
  // The question runs inside the settings window's loop, so it is hidden first. Nothing is
  // destroyed here: each exec returns to its caller, which then disposes of its own view.
  if (m_confirm) m_confirm->hide();
  if (m_view) m_view->hide();
}

void QtSettingsHost::ShowHelp(const std::u16string& helpFile, LONG contextId) {
  if (m_showHelp) m_showHelp(helpFile, contextId);
}
