/*
 * Fills the main window's pages with widgets and links them to their presenters. Ensure creates
 * the page presenters and views together on first need and hands the views to the window; the
 * Build methods then let a presenter fill its lists and call Refresh on the matching view. The
 * views are refilled from presenter data each time, and clicks travel back through callbacks, some
 * by way of the main window. Pad tabs and buttons are counted from 1, while clicks in the online
 * list are counted from 0. Many callbacks capture their owner, so MainPagesView must live as long
 * as anything that can still raise them.
 */
#include "shell/app/page_views.h"

#include <cstdio>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "platform/forms/user_control.h"
#include "platform/hullplan/shell_utilities.h"
#include "platform/win32/text.h"
#include "shell/app/battery_views.h"
#include "shell/mainwindow/controls/resources.h"
#include "shell/mainwindow/frm_main.h"
#include "shell/mainwindow/frm_module_selector.h"
#include "shell/app/frm_module_selector_view.h"
#include "shell/app/main_view.h"
#include "shell/app/view_helpers.h"

namespace {

// The height of a pad's tab strip, as the pad draws it.
constexpr int kTabStrip = 24;

LONG Twips(int pixels) { return static_cast<LONG>(pixels) * norrik::forms::kTwipsPerPixel; }

// The list views' flat column header: drawn plain, without the raised button look.
void FlatHeader(QTreeWidget& list, bool clickable) {
  // Clicks are enabled for the component list, where a header click sorts, and left off for the
  // kit list.
  list.header()->setSectionsClickable(clickable);
  list.header()->setStyleSheet(QStringLiteral("QHeaderView::section { border: 0; border-bottom: 1px solid gray; "
                                              "padding: 2px 4px; background: palette(button); }"));
  list.setRootIsDecorated(false);
  // Qt measures one row and uses its height for all, which keeps long lists quick, so rows of
  // different heights must not be added.
  list.setUniformRowHeights(true);
}

// A button's picture while its application brings none of its own: a tile in a colour taken from
// the caption, with its first letter, so that buttons stay told apart at a glance.
norrik::forms::Bitmap Tile(const std::u16string& caption) {
  // A 32-bit FNV-1a hash over the UTF-16 units, relying on unsigned wrap-around. The same caption
  // gives the same hue each time, though two captions can share one, and a translated caption may
  // change colour. An empty caption leaves the start value, whose remainder by 360 is hue 61.
  std::uint32_t hash = 2166136261u;
  for (char16_t c : caption) hash = (hash ^ c) * 16777619u;
  const QColor colour = QColor::fromHsv(static_cast<int>(hash % 360), 120, 190);
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(colour.darker(140));
  p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(17);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(image.rect(), Qt::AlignCenter, caption.empty() ? QString() : Q(caption.substr(0, 1)).toUpper());
  // Painting ends before the pixels are read. The image keeps its alpha, so the corners outside
  // the rounded tile stay transparent in the copy.
  p.end();
  norrik::forms::Bitmap bitmap(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) bitmap.Set(x, y, image.pixel(x, y));
  return bitmap;
}

// A button's picture: the application's icon, a fixed utility's own icon, else the tile.
norrik::forms::Bitmap ButtonPicture(const PadButton& button) {
  // An icon number of 0 means none, and a number without a resource falls through to the tile, so
  // each button gets a picture.
  if (!button.picture.Empty()) return button.picture;
  if (button.icon != 0 && ResPictureExists(button.icon)) return LoadResPicture(button.icon);
  return Tile(button.caption);
}

}  // namespace

// ---- LaunchPadView ----

LaunchPadView::LaunchPadView(const std::vector<PadTab>& pad, std::function<void(int, int)> click, QWidget* parent)
    : QWidget(parent), m_source(pad), m_click(std::move(click)) {
  // The pad reports the button before the tab, while the callback takes the tab first; the two are
  // swapped here.
  m_pad.ButtonClick = [this](LONG index, LONG tab, const std::u16string&) {
    if (m_click) m_click(static_cast<int>(tab), static_cast<int>(index));
  };
  m_widget = new norrik::forms::LaunchPadWidget(m_pad, this);
  m_placeholder = new QLabel(this);
  m_placeholder->setObjectName(QStringLiteral("lblNoIntegApp"));
  m_placeholder->setAlignment(Qt::AlignCenter);
  m_placeholder->setWordWrap(true);
  m_placeholder->hide();
  Refresh();
}

// Empties the pad down to one blank tab and fills it again from m_source, so an empty source
// leaves a single tab without caption or buttons. Place comes last because the number of tabs
// decides whether the strip is hidden.
void LaunchPadView::Refresh() {
  // A rebuild (after a launch, a language change) keeps the tab the user is on: a pad that
  // jumped back to its first tab would put another program under the finger's next touch.
  const LONG selected = m_pad.SelectedTab;
  // The maker's pad keeps at least one tab: fill the first, then add the rest.
  while (m_pad.TabCount() > 1) m_pad.RemoveTab(m_pad.Tab(m_pad.TabCount()).Key);
  m_pad.ClearButtons(1);
  m_pad.SetTabCaption(1, u"");
  for (std::size_t t = 0; t < m_source.size(); ++t) {
    const PadTab& tab = m_source[t];
    const LONG position = static_cast<LONG>(t + 1);
    // The first source tab takes over the tab that was kept and the others are appended. A second
    // tab without a key gets "#2", made from its position.
    if (t == 0) {
      m_pad.SetTabCaption(1, tab.caption);
      m_pad.Tab(1).Key = tab.key;
    } else {
      // Keys must differ for RemoveTab: one the pad makes when the presenter gives none.
      m_pad.AddTab(tab.caption, tab.key.empty() ? u"#" + QString::number(position).toStdU16String() : tab.key);
    }
    for (const PadButton& button : tab.buttons)
      m_pad.AddButton(position, button.caption, ButtonPicture(button), button.appName, button.key);
  }
  // The remembered tab is restored only if it still exists: with tab 3 selected and two tabs left,
  // the pad goes to tab 1.
  m_pad.SelectedTab = selected >= 1 && selected <= m_pad.TabCount() ? selected : 1;
  Place();
}

void LaunchPadView::SetHideOneTabStrip(bool hide) {
  m_hideOneTabStrip = hide;
  Place();
}

void LaunchPadView::SetPlaceholder(const std::u16string& text) {
  m_placeholder->setText(Q(text));
  Place();
}

// A tab out of range leaves the selection as it is.
void LaunchPadView::SelectTab(int tab) {
  if (tab >= 1 && tab <= m_pad.TabCount()) m_pad.SelectedTab = tab;
  Place();
}

// Selects the tab first, so that the pad shows the page whose button is pressed. PerformClick
// takes the button before the tab, the reverse of this method.
void LaunchPadView::Click(int tab, int index) {
  SelectTab(tab);
  m_pad.PerformClick(index, tab);
}

void LaunchPadView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Place();
}

// Sets the pad's place and visibility from the view's size, the placeholder text and the number of
// tabs. A placeholder with text replaces the pad completely; clearing the text brings the pad
// back. It must run again whenever one of these changes.
void LaunchPadView::Place() {
  const bool placeholder = !m_placeholder->text().isEmpty();
  m_placeholder->setGeometry(rect());
  m_placeholder->setVisible(placeholder);
  // A hidden strip lies above the view's top edge, out of sight; clicks below it land as before.
  const int shift = m_hideOneTabStrip && m_pad.TabCount() == 1 ? kTabStrip : 0;
  // With one tab and the strip hidden, a view 300 pixels high gets a pad at -24 with height 324,
  // so the part below the strip fills the view exactly. With two or more tabs the shift is 0 and
  // the strip shows, whatever was asked for.
  m_pad.Left = 0;
  m_pad.Top = Twips(-shift);
  m_pad.Width = Twips(width());
  m_pad.Height = Twips(height() + shift);
  m_pad.Visible = !placeholder;
  // The widget takes over the pad's fields here, so they must all be set before.
  m_widget->Sync();
}

// ---- OnlineListView ----

OnlineListView::OnlineListView(COnlineList& presenter, QWidget* parent) : QWidget(parent), m_presenter(presenter) {
  // The list is refreshed after the click because a launch can change whether the presenter is
  // running, and with it whether the buttons may be used.
  m_list.ButtonClick = [this](LONG index) {
    m_presenter.ButtonClick(static_cast<int>(index));
    Refresh();
  };
  m_widget = new norrik::forms::ButtonListWidget(m_list, this);
  Refresh();
}

void OnlineListView::Refresh() {
  m_list.Clear();
  for (const PadButton& button : m_presenter.buttons)
    m_list.Add(button.caption, ButtonPicture(button), button.appName, {}, button.key);
  // Buttons are blocked while something runs. This is worked out only in Refresh, so a change in
  // the presenter shows after the next call.
  m_list.Enabled = m_presenter.enabled && !m_presenter.Running();
  m_list.Width = Twips(width());
  m_list.Height = Twips(height());
  m_widget->Sync();
}

void OnlineListView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Refresh();
}

// ---- SystemInfoView ----

SystemInfoView::SystemInfoView(CSystemInfoPage& presenter, std::function<void()> saveComponents, QWidget* parent)
    : QWidget(parent), m_presenter(presenter), m_saveComponents(std::move(saveComponents)) {
  setObjectName(QStringLiteral("SystemInformation"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName(QStringLiteral("tabAbout"));
  // The titles stay empty until Refresh. The order of the three tabs is fixed: Refresh names them
  // by position, and tabAbout_Click receives the same number.
  m_tabs->addTab(BuildAbout(), QString());
  m_tabs->addTab(BuildKits(), QString());
  m_tabs->addTab(BuildComponents(), QString());
  layout->addWidget(m_tabs);
  // Connected only after the tabs are added. QTabWidget already emits currentChanged for the first
  // tab, and a Refresh at that moment would use lists that are not built yet.
  connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
    m_presenter.tabAbout_Click(tab);
    Refresh();
  });
  Refresh();
}

// Remembers the widget with its untranslated text, which Refresh translates again each time, and
// returns the widget so that the call fits inside an expression. Only the pointer to the text is
// kept, so pass a literal. Refresh writes to labels and push buttons; another kind of widget would
// stay without text.
template <class W>
W* SystemInfoView::Fixed(W* widget, const char16_t* text) {
  m_fixedTexts.emplace_back(widget, text);
  return widget;
}

namespace {

// The product name in bold, as the About and Kits Installed tabs head their page.
QLabel* ProductName(QWidget* page, int larger) {
  auto* product = new QLabel(QStringLiteral("Wrenchbay 6"), page);
  // The size is added to the page's own font size, so the heading grows with the font in use.
  QFont big = product->font();
  big.setPointSize(big.pointSize() + larger);
  big.setBold(true);
  product->setFont(big);
  return product;
}

}  // namespace

QWidget* SystemInfoView::BuildAbout() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(ProductName(page, 6));
  m_aboutVersion = new QLabel(page);
  layout->addWidget(m_aboutVersion);
  layout->addSpacing(12);
  // The maker and address are read once, here, and Refresh does not touch them, so the presenter's
  // contact must be filled before the view is created.
  const ContactDetails& c = m_presenter.contact;
  layout->addWidget(new QLabel(Q(c.maker), page));
  layout->addWidget(new QLabel(Q(c.address), page));
  for (int link = 0; link < 3; ++link) {
    // Its text comes with the page's others, in Refresh.
    auto* button = new QPushButton(page);
    m_links[static_cast<std::size_t>(link)] = button;
    button->setObjectName(QStringLiteral("lblLink%1").arg(link));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: #0645ad; text-decoration: underline; "
                                         "text-align: left; border: 0; }"));
    // The link number is captured by value, so each button keeps its own; Refresh asks LinkText
    // for the same number.
    connect(button, &QPushButton::clicked, this, [this, link] { m_presenter.Link_Click(link); });
    layout->addWidget(button);
  }
  layout->addStretch(1);
  return page;
}

QWidget* SystemInfoView::BuildKits() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(ProductName(page, 2));
  auto* version = new QHBoxLayout;
  version->addWidget(Fixed(new QLabel(page), u"Version:"));
  m_kitVersion = new QLabel(page);
  m_kitVersion->setObjectName(QStringLiteral("lblAppVersion"));
  version->addWidget(m_kitVersion, 1);
  layout->addLayout(version);
  m_kits = new QTreeWidget(page);
  m_kits->setObjectName(QStringLiteral("lvwInstallKits"));
  m_kits->setColumnCount(2);
  FlatHeader(*m_kits, false);
  layout->addWidget(m_kits, 1);
  auto* save = Fixed(new QPushButton(page), u"Save to File");
  save->setObjectName(QStringLiteral("pbInstallKitDump"));
  connect(save, &QPushButton::clicked, this, [this] { m_presenter.pbInstallKitDump_Click(); });
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(save);
  layout->addLayout(row);
  return page;
}

QWidget* SystemInfoView::BuildComponents() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  m_components = new QTreeWidget(page);
  m_components->setObjectName(QStringLiteral("lvwComp"));
  m_components->setColumnCount(4);
  FlatHeader(*m_components, true);
  // The presenter sorts; the view only shows the column it sorted by.
  m_components->header()->setSortIndicatorShown(true);
  // Qt's own sorting stays off. The presenter reorders its rows and Refresh loads them in that
  // order, so selectedRow remains a valid position in the list.
  connect(m_components->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    m_presenter.lvwComp_ColumnClick(column);
    Refresh();
  });
  layout->addWidget(m_components, 1);
  m_componentsWait = Fixed(new QLabel(page), u"Please wait...");
  m_componentsWait->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_componentsWait);
  auto* save = Fixed(new QPushButton(page), u"Save to File");
  save->setObjectName(QStringLiteral("pbAboutDumpComponents"));
  // Saving this list goes through the callback given to the constructor, which may be empty,
  // whereas the kit list is saved by the presenter itself.
  connect(save, &QPushButton::clicked, this, [this] {
    if (m_saveComponents) m_saveComponents();
  });
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(save);
  layout->addLayout(row);
  return page;
}

// Rewrites every translated text and both lists from the presenter, so it serves a language
// change, a new version read, a sort and a tab change alike. It keeps nothing of its own between
// calls.
void SystemInfoView::Refresh() {
  auto tr = [&](const char16_t* text) { return Q(m_presenter.Translate(text)); };
  const char16_t* tabs[] = {u"About", u"Kits Installed", u"Components"};
  for (int tab = 0; tab < 3; ++tab) m_tabs->setTabText(tab, tr(tabs[tab]));
  for (const auto& [widget, text] : m_fixedTexts) {
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(tr(text));
    else if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(tr(text));
  }
  m_kits->setHeaderLabels({tr(u"Kit(s) Installed"), tr(u"Service Pack")});
  m_components->setHeaderLabels({tr(u"Component"), tr(u"Version"), tr(u"Type"), tr(u"Location")});
  const VersionInfo& version = m_presenter.version;
  m_aboutVersion->setText(tr(u"Version:") + QStringLiteral(" ") + Q(version.appVersion));
  for (std::size_t link = 0; link < m_links.size(); ++link)
    m_links[link]->setText(Q(m_presenter.LinkText(static_cast<int>(link))));
  m_kitVersion->setText(Q(version.appVersion));
  m_kits->clear();
  for (const VersionInfo::Row& kit : version.kitRows)
    m_kits->addTopLevelItem(new QTreeWidgetItem({Q(kit.kit), Q(kit.servicePack)}));
  m_kits->resizeColumnToContents(0);

  // Clearing deletes the items and drops the selection, which is set again from selectedRow below.
  // The new items are collected first and added in one call, which costs less than adding them
  // singly.
  m_components->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(m_presenter.components.size()));
  for (const ComponentRow& row : m_presenter.components)
    items.push_back(new QTreeWidgetItem({Q(row.name), Q(row.version), Q(row.type), Q(row.folder)}));
  m_components->addTopLevelItems(items);
  m_components->header()->setSortIndicator(m_presenter.sortColumn, Qt::AscendingOrder);
  // A selectedRow such as -1, or one past the last row, leaves the list without a current row.
  if (m_presenter.selectedRow >= 0 && m_presenter.selectedRow < m_components->topLevelItemCount())
    m_components->setCurrentItem(m_components->topLevelItem(m_presenter.selectedRow));
  m_components->setEnabled(!m_presenter.componentsBusy);
  m_componentsWait->setVisible(m_presenter.componentsBusy);
  // Column widths are measured last, so that they fit the new texts.
  for (int column = 0; column < 4; ++column) m_components->resizeColumnToContents(column);
}

// ---- MainPagesView ----

MainPagesView::MainPagesView(CShell& shell, CMainWindow& main, MainView& view, Hullplan::IProgramStarter& starter,
                             RunModal runModal)
    : m_shell(shell), m_main(main), m_view(view), m_starter(starter), m_runModal(std::move(runModal)) {
  // The window's handlers reach these pages, which outlive it.
  m_main.NorrikStatusBar1.BatteryClick = [this] { BatteryClick(); };
}

namespace {

// The modules a selection adds to an application's launch, in the order chosen.
class ChosenModules : public Hullplan::IModuleList {
 public:
  std::vector<std::shared_ptr<Hullplan::IModuleEx>> modules;
  LONG Count() override { return static_cast<LONG>(modules.size()); }
  void Add(std::shared_ptr<Hullplan::IModuleEx> module) override { modules.push_back(std::move(module)); }
  // Positions count from 1: with three modules, Item(3) reads element 2, while 0 and 4 raise the
  // error.
  std::shared_ptr<Hullplan::IModuleEx> Item(LONG index) override {
    if (index < 1 || index > Count()) Hullplan::RaiseError(DISP_E_BADINDEX, u"Invalid index.");
    return modules[static_cast<std::size_t>(index - 1)];
  }
};

}  // namespace

// Lets the user choose the modules for the integrated application at this position and stores
// their locations in the launch model. True means a choice was stored; without a platform, or
// after a cancel, it returns false and the launch model stays unchanged. Ensure hooks it to the
// page host, so m_pages exists by then.
bool MainPagesView::SelectModules(LONG position) {
  if (!m_main.m_oShellPlatform) return false;
  Hullplan::IPlatform& platform = *m_main.m_oShellPlatform;
  // The expansion unit gets a selector of its own; the rows take the first main unit's slots.
  bool expansion = false;
  // Zero also means that no main unit was found yet. The first main unit with slots sets the
  // number and later ones are passed over; without one it stays 0.
  LONG slots = 0;
  auto units = platform.Units();
  for (LONG u = 1; u <= units->Count(); ++u) {
    auto unit = units->Item(u);
    if (unit->TypeId() == Hullplan::kExpansionUnitTypeId)
      expansion = true;
    else if (slots == 0)
      slots = unit->NbSlots();
  }
  auto app = IntegratedAppForSelection(platform, position);
  // The dialog and this method share the list: the dialog receives it as oIntegAppParams, and it
  // is read here after closing.
  auto chosen = std::make_shared<ChosenModules>();
  // The order of these steps matters. BuildModules takes no arguments, so the application and the
  // list must be set before it.
  CModuleSelectorDialog dialog(m_shell, m_main);
  dialog.Form_Load();
  dialog.ModuleUnitPresent = expansion;
  dialog.BuildForm(app->ModuleSpecs()->Count(), slots);
  dialog.oIntegApp = app;
  dialog.oIntegAppParams = chosen;
  dialog.BuildModules();
  // The busy state ends before the modal run, where the user has to work with the dialog.
  m_shell.Host().SetScreenBusy(false);
  ModuleSelectorDialogView view(dialog, &m_view);
  // The second argument lets the runner dismiss the dialog through its own cancel handler, so
  // CancelClose is decided in one place.
  if (m_runModal) m_runModal(view, [&dialog] { dialog.pbCancel_Click(); });
  if (dialog.CancelClose) return false;
  std::vector<std::u16string> locations;
  // Only the locations are passed on, in the order chosen; the module objects are let go with the
  // list.
  for (const auto& module : chosen->modules) locations.push_back(module->Location());
  m_pages->launchModel.ChooseModules(position, std::move(locations));
  return true;
}

void MainPagesView::BatteryClick() {
  // A modal dialog keeps handling events, so a second click on the battery could arrive here and
  // open another one.
  if (m_batteryOpen) return;
  IShellHost& host = m_shell.Host();
  m_shell.FatalGuard(u"BatteryClick ", [&] {
    host.SetScreenBusy(true);
    m_batteryOpen = true;
    CBatteryDialog dialog([this](const std::u16string& text) { return Translate(text); });
    dialog.Form_Load();
    // Without a power object the dialog gets no source. Source and help callback are both set
    // before SetupDisplay.
    if (m_main.m_oPower) dialog.oPowerManager = std::make_shared<CPowerBatterySource>(m_main.m_oPower);
    dialog.ShowHelp = [this](LONG context) { ShowHtmlHelp(m_shell.Host(), m_shell.g_sHelpFile, context, HH_HELP_CONTEXT); };
    dialog.SetupDisplay();
    host.SetScreenBusy(false);
    BatteryDialogView view(dialog, &m_view);
    if (m_runModal) m_runModal(view, [&view] { view.reject(); });
    m_batteryOpen = false;
  });
  // Repeated outside the guard: if the body ends early, the reset inside is skipped, and the
  // battery would ignore later clicks.
  m_batteryOpen = false;
}

std::u16string MainPagesView::Translate(const std::u16string& text) { return m_main.Translate(text); }

// Creates the presenters, the four views and the callbacks between them on the first call and
// returns the same object afterwards. Methods that use a view call this first, or return when
// m_pages is empty.
CMainPages& MainPagesView::Ensure() {
  if (m_pages) return *m_pages;
  m_pages = std::make_unique<CMainPages>(m_shell, m_main.m_oHullplan, Hullplan::CreateShellUtilities(m_starter),
                                         m_starter, [this](const std::u16string& text) { return Translate(text); });
  CMainPages& pages = *m_pages;
  pages.host.status = [this](const std::u16string& text) { m_main.DisplayStatusbarMessage(text); };
  pages.host.selectModules = [this](LONG position) { return SelectModules(position); };
  // The tab is ignored, since an integrated application is launched by its position alone. The
  // views are created without a parent because SetPageContent below gives each one to its page.
  m_integrated = new LaunchPadView(pages.pads.integrated, [this](int, int index) {
    m_pages->pads.LaunchIntegratedApp(index);
  }, nullptr);
  m_integrated->setObjectName(QStringLiteral("lpApplications"));
  m_offline = new LaunchPadView(pages.pads.offline, [this](int tab, int index) {
    m_pages->pads.LaunchOfflineApp(tab, index);
  }, nullptr);
  m_offline->setObjectName(QStringLiteral("lpOffLineApps"));
  // The window starts Settings and Passwords itself and hands every other utility back.
  m_utilities = new LaunchPadView(pages.pads.utilities, [this](int tab, int index) {
    const auto& pad = m_pages->pads.utilities;
    // Tab and button are checked against the current pad before the application's name is read
    // from it, so a position that no longer exists is ignored.
    if (tab < 1 || tab > static_cast<int>(pad.size())) return;
    const auto& buttons = pad[static_cast<std::size_t>(tab - 1)].buttons;
    if (index < 1 || index > static_cast<int>(buttons.size())) return;
    m_main.LaunchUtilityApp(index, tab, buttons[static_cast<std::size_t>(index - 1)].appName);
  }, nullptr);
  m_utilities->setObjectName(QStringLiteral("lpUtilities"));
  m_info = new SystemInfoView(pages.systemInfo, [this] { m_pages->SaveComponentReport(); }, nullptr);
  m_view.SetPageContent(CMainWindow::kIntegratedTab, m_integrated);
  m_view.SetPageContent(CMainWindow::kOfflineTab, m_offline);
  m_view.SetPageContent(CMainWindow::kUtilitiesTab, m_utilities);
  m_view.SetPageContent(CMainWindow::kAboutTab, m_info);
  // These handlers read m_pages, so they are attached only once it is filled.
  m_main.moduleView.ButtonList1.ButtonClick = [this](LONG index) { OnlineClick(index); };
  m_main.moduleView.pbMoreInfo_Click = [this] { MoreInfoClick(); };
  return pages;
}

// The presenter fills its pad first and the view copies it afterwards; the other way round the old
// buttons would remain. Ensure must come first, because it creates m_utilities.
void MainPagesView::BuildUtilitiesList() {
  Ensure().pads.BuildUtilitiesList();
  m_utilities->Refresh();
}

void MainPagesView::BuildOfflineAppsList() {
  Ensure().pads.BuildOfflineAppsList();
  m_offline->Refresh();
}

void MainPagesView::BuildIntegratedAppsList(const std::u16string& caption) {
  CLaunchPads& pads = Ensure().pads;
  pads.BuildIntegratedAppsList(caption);
  // Refresh goes before the two settings, so the strip is judged by the new number of tabs. An
  // empty placeholder text shows the pad; the translated message hides it when no integrated
  // application is available.
  m_integrated->Refresh();
  m_integrated->SetHideOneTabStrip(pads.integratedStripHidden);
  m_integrated->SetPlaceholder(pads.integratedAvailable ? std::u16string()
                                                        : Translate(CLaunchPads::kNoIntegAppText));
}

void MainPagesView::ShowVersionInfo() {
  CMainPages& pages = Ensure();
  pages.RefreshVersionInfo();
  m_info->Refresh();
}

void MainPagesView::AfterTranslate(const std::u16string& integratedCaption) {
  // Before the first build there is nothing to redo, and a language change does not create the
  // pages.
  if (!m_pages) return;
  // The pads' texts come from the builders: build them again in the new language.
  BuildUtilitiesList();
  BuildOfflineAppsList();
  BuildIntegratedAppsList(integratedCaption);
  m_info->Refresh();
}

// Takes the button before the tab and swaps them for the presenter. The pad is refreshed
// afterwards to show what the launch changed, and the result is true whatever the presenter did.
bool MainPagesView::LaunchUtilityApp(LONG index, LONG tab, const std::u16string&) {
  Ensure().pads.LaunchUtilityApp(static_cast<int>(tab), static_cast<int>(index));
  m_utilities->Refresh();
  return true;
}

void MainPagesView::MoreInfoClick() {
  if (!m_pages) return;
  // No module in the slot, or a look-up that fails: the page logs it and nothing opens.
  std::optional<std::u16string> file;
  // The path runs from the selected slot to the slot table, and from there to the module of the
  // selected unit. Slots count from 1, so slot 3 reads element 2. A slot out of range gives module
  // 0, which skips the look-up and leaves the file unset.
  try {
    const LONG slot = m_main.moduleView.SelectedSlot();
    const LONG m = slot >= 1 && slot <= CModuleView::kSlots
                       ? m_shell.g_aModuleSlots[static_cast<std::size_t>(slot - 1)].lModuleIndex
                       : 0;
    if (m > 0) file = m_main.m_oShellPlatform->Units()->Item(m_main.m_lSelectedUnit)->Modules()->Item(m)->InfoFile();
  } catch (...) {
    file.reset();
  }
  // Stays at 1033 when the translator's look-up throws, so a missing language does not stop the
  // call below.
  LONG locale = 1033;
  try {
    locale = m_main.IvTranslator1.Dict().Language(m_main.IvTranslator1.Language()).locale;
  } catch (...) {
  }
  m_pages->systemInfo.pbMoreInfo_Click(file, locale);
}

// Rebuilds the online presenter from the list on screen, launches through it and copies the
// enabled state back. The index counts from 0, while list.Item counts from 1, hence the +1.
void MainPagesView::OnlineClick(LONG index) {
  norrik::forms::ButtonList& list = m_main.moduleView.ButtonList1;
  if (!m_pages || index < 0 || index >= list.Count()) return;
  // The list's tag is "unit;module;application", positions from 1.
  const std::string tag = norrik::Utf16ToUtf8(list.Item(index + 1).Tag);
  int unit = 0, module = 0;
  // A tag "2;3;1" gives unit 2 and module 3, and the rest is not read. With fewer than two numbers
  // the click is dropped.
  if (std::sscanf(tag.c_str(), "%d;%d", &unit, &module) != 2) return;
  // The applications are collected in list order, so the index passed to ButtonClick below points
  // at the same entry.
  std::vector<PadApp> apps;
  for (LONG i = 1; i <= list.Count(); ++i) apps.push_back({list.Item(i).Caption, true, {}});
  COnlineList& online = m_pages->online;
  online.Build(unit, module, apps);
  online.SetButtonListState(Hullplan::kModuleReady);  // the list raises clicks only while enabled
  online.ButtonClick(static_cast<int>(index));
  // The presenter holds its own enabled state, so it is copied to the visible list before the
  // window is told to update.
  list.Enabled = online.enabled;
  m_view.StateChanged();
}
