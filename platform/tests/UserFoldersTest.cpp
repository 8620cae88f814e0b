#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include "testsupport/IsolatedEnv.h"

namespace orv {
namespace {

TEST(UserFolders, FollowTheDesktopsUserDirectories) {
  for (int round = 0; round < 2; ++round) {  // a second environment must not see the first one's answers
    test::IsolatedEnv env;
    const QString home = QString::fromStdString(env.home());
    EXPECT_EQ(UserDocumentsFolder(), home + "/Documents");
    EXPECT_EQ(UserVideosFolder(), home + "/Videos");
    EXPECT_EQ(UserMusicFolder(), home + "/Music");
    EXPECT_EQ(UserDesktopFolder(), home + "/Desktop");
    EXPECT_EQ(UserAppDataFolder(), QString::fromStdString(env.dataHome()));
  }
}

}  // namespace
}  // namespace orv
