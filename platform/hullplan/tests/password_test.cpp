#include <gtest/gtest.h>

#include "platform/hullplan/fake_model.h"
#include "platform/hullplan/password_hash.h"

using namespace Hullplan;

TEST(PasswordHash, IsSaltedYescryptAndMatchesOnlyItsPassword) {
  const std::u16string a = HashPassword(u"sesame");
  const std::u16string b = HashPassword(u"sesame");
  EXPECT_EQ(a.rfind(u"$y$", 0), 0u);
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_EQ(a.find(u"sesame"), std::u16string::npos);
  EXPECT_TRUE(PasswordMatches(u"sesame", a));
  EXPECT_TRUE(PasswordMatches(u"sesame", b));
  for (const char16_t* wrong : {u"Sesame", u"sesame ", u"sesam", u""})
    EXPECT_FALSE(PasswordMatches(wrong, a)) << std::string(wrong, wrong + 0);
  EXPECT_FALSE(PasswordMatches(u"sesame", u""));
  EXPECT_FALSE(PasswordMatches(u"sesame", u"not a hash"));
  EXPECT_EQ(HashPassword(u""), u"");
}

// The login checks the administrator first; the empty text is always a guest.
TEST(PasswordHash, LoginGivesTheLevelOfTheMatchingPassword) {
  auto model = std::make_shared<FakeModel>();
  model->State().settings[u"ApplyPasswordControl"] = LONG{1};
  auto config = model->Config();
  config->put_AdministratorPassword(u"root");
  config->put_StandardPassword(u"user");
  EXPECT_EQ(config->AdministratorPassword().rfind(u"$y$", 0), 0u);

  const struct {
    const char16_t* password;
    bool accepted;
    LONG level;
  } cases[] = {{u"root", true, kUserLevelAdministrator},
               {u"user", true, kUserLevelStandard},
               {u"", true, kUserLevelGuest},
               {u"ROOT", false, kUserLevelGuest},
               {u"nobody", false, kUserLevelGuest}};
  for (const auto& c : cases) {
    model->State().userLevel = kUserLevelGuest;
    EXPECT_EQ(model->Login(c.password), c.accepted);
    EXPECT_EQ(config->UserLevel(), c.level);
  }

  // The same password for both: the administrator wins.
  config->put_StandardPassword(u"root");
  ASSERT_TRUE(model->Login(u"root"));
  EXPECT_EQ(config->UserLevel(), kUserLevelAdministrator);

  // No stored password matches nothing but the guest's empty text.
  config->put_AdministratorPassword(u"");
  config->put_StandardPassword(u"");
  EXPECT_EQ(config->AdministratorPassword(), u"");
  EXPECT_FALSE(model->Login(u"root"));
}

// Passphrases past crypt(3)'s limit are stored too, and checked whole: two that differ only in
// their last character do not match each other.
TEST(PasswordHash, LongPasswordsAreCheckedWhole) {
  for (std::size_t length : {511u, 512u, 5000u}) {
    const std::u16string password = std::u16string(length - 1, u'\u00e9') + u"a";
    const std::u16string other = std::u16string(length - 1, u'\u00e9') + u"b";
    const std::u16string hash = HashPassword(password);
    EXPECT_EQ(hash.rfind(u"$y$", 0), 0u) << length;
    EXPECT_TRUE(PasswordMatches(password, hash)) << length;
    EXPECT_FALSE(PasswordMatches(other, hash)) << length;
    EXPECT_FALSE(PasswordMatches(password.substr(0, 300), hash)) << length;
  }
}
