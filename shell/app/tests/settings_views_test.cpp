// The settings dialogs' views on the offscreen platform: each tab of both dialogs and the
// factory reset's confirmation, rendered to the build folder's screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QTabWidget>

#include "platform/forms/qt/render.h"
#include "selector/branchpicker_widget.h"
#include "shell/app/settings_views.h"
#include "shell/settings/tests/settings_fixture.h"

namespace {

QString Shot(const QString& name) { return QStringLiteral(NORRIK_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"); }

// A host that makes the real views, and renders instead of waiting for a person.
class RenderingSettingsHost : public RecordingSettingsHost {
 public:
  using RecordingSettingsHost::RecordingSettingsHost;
  void LoadSettingsDialog(CSettingsDialog& dialog) override {
    view = std::make_unique<SettingsView>(dialog, nullptr);
    dialog.SetTree(view->TreeControl());
    dialog.Form_Load();
  }
  std::unique_ptr<SettingsView> view;
};

void FillCatalogue(Hullplan::FakeState& state) {
  using Hullplan::CatalogueApp;
  Hullplan::Catalogue& c = *state.catalogue;
  state.Plug({1, 1, 2200, u"Norrik-2200", u"", u"", {}, {{u"OTDR Live", u"", u"", true, {}}, {u"OTDR Expert", u"", u"", true, {}}}});
  state.Plug({1, 2, 2210, u"Norrik-2210", u"", u"", {}, {{u"Analyser", u"", u"", true, {}}}});
  c.families = {{u"Lightwave Suite", {{u"Trace Viewer", u"", u"", true, {}}}},
                {u"Copperline Suite", {{u"Trace Viewer", u"", u"", true, {}}, {u"Report", u"", u"", true, {}}}}};
  c.integrated = {{u"Link Mapper", u"", u"", true, {}}};
  state.lists->online = {{2200, u"", u"", u"OTDR Expert", u""}};
  state.lists->integrated = {{u"Link Mapper", u""}};
}

}  // namespace

TEST(SettingsViews, EachTabOfBothDialogsRendersToAPicture) {
  for (SettingsProfile profile : {SettingsProfile::Instrument, SettingsProfile::PC}) {
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    FillCatalogue(s.State());
    s.UseDictionary({"English:1033", "English:1033", "Fran\xC3\xA7" "ais:1036"}, 1);
    RenderingSettingsHost host(s.model);
    CSettingsDialog& dialog = s.Open(profile, &host);
    const QString name = QString::fromUtf16(dialog.FormName());
    for (LONG tab = 0; tab < 4; ++tab) {
      dialog.SSTab1.SetTab(tab);
      const QString path = Shot(name + QStringLiteral("-") + QString::number(tab));
      ASSERT_TRUE(norrik::forms::RenderToPng(*host.view, path));
      EXPECT_GT(QFileInfo(path).size(), 1000);
    }
    EXPECT_EQ(host.view->findChild<QTabWidget*>()->tabText(3), QStringLiteral("Startup"));
    dialog.Form_Unload();
    host.view.reset();
    s.dialog.reset();
  }
}

TEST(SettingsViews, TheConfirmationRendersAndItsCloseBoxIsCancel) {
  CConfirmRestart confirm(u"", 0);
  ConfirmRestartView view(confirm, nullptr);
  const QString path = Shot(QStringLiteral("frmConfirmRestart"));
  ASSERT_TRUE(norrik::forms::RenderToPng(view, path));
  view.show();
  view.close();
  EXPECT_FALSE(confirm.Restart());
  EXPECT_FALSE(confirm.Visible());
}
