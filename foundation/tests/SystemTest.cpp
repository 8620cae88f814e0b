/*
 * Checks small system helpers, from version and display adapter queries to the product title. The
 * adapter query mostly runs against a made-up device tree, while the elevation tests ask the real
 * process and start a real program. The title slot outlives a test, so it is put back at the end.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <filesystem>
#include <unistd.h>

#include "foundation/Elevation.h"
#include "foundation/ProductTitle.h"
#include "foundation/SystemQueries.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

TEST(SystemQueries, CurrentSystemAndNoNEdition) {
  EXPECT_TRUE(IsWindowsVistaOrLater());
  EXPECT_TRUE(IsWindows7OrLater());
  EXPECT_TRUE(IsWindows8OrLater());
  EXPECT_TRUE(IsWindows10OrLater());
  EXPECT_FALSE(IsWindowsNEdition());
}

TEST(SystemQueries, DisplayVendorOfThePrimaryAdapterOnly) {
  test::TempDir sys;
  const auto device = [&](const std::string& name, const std::string& vendor, const char* bootVga) {
    std::filesystem::create_directories(sys.file(name));
    sys.write(name + "/vendor", vendor + "\n");
    if (bootVga) sys.write(name + "/boot_vga", std::string(bootVga) + "\n");
  };
  const QString root = QString::fromStdString(sys.path());
  device("0000:00:1f.0", "0x8086", nullptr);  // not a display
  device("0000:00:02.0", "0x8086", "0");      // secondary adapter
  EXPECT_EQ(GetDisplayVendorIdFromPciDevices(root), 0u);
  device("0000:01:00.0", "0x10de", "1");
  // The vendor's hex digits, in upper case, become ASCII bytes with the first digit lowest: 0x10de
  // gives 0x31, 0x30, 0x44, 0x45, which reads as 0x45443031.
  EXPECT_EQ(GetDisplayVendorIdFromPciDevices(root), 0x45443031u);
  EXPECT_EQ(GetDisplayVendorIdFromPciDevices(root + "/missing"), 0u);

  uint32_t out = 77;
  EXPECT_EQ(GetDisplayVendorId(&out), out);
}

TEST(SystemQueries, FloatingPointExceptionsMaskedAgain) {
  // Trapping is switched on first, so the empty mask afterwards proves that the call switched it
  // off.
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  InitProcessAffinityAndFpu();
  EXPECT_EQ(fegetexcept(), 0);
}

TEST(Elevation, RootIsAdminAndTheAnswerIsKept) {
  EXPECT_EQ(IsRunAsAdmin(), ::geteuid() == 0);
  EXPECT_EQ(IsRunAsAdmin(), ::geteuid() == 0);
}

// Split at blanks or run through a shell, the text would create other files, such as c.
TEST(Elevation, ParametersReachTheProgramAsOneArgument) {
  test::TempDir dir;
  ShellExecuteAsUser("/usr/bin/touch", "a b; touch c", QString::fromStdString(dir.path()), true);
  // The program may still be running when the call returns, so the file is polled for in 10 ms
  // steps.
  for (int i = 0; i < test::HangBoundMs(500) && !std::filesystem::exists(dir.file("a b; touch c")); ++i) usleep(10000);
  EXPECT_TRUE(std::filesystem::exists(dir.file("a b; touch c")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("c")));
}

// Slots count from 0 and show as slot + 1, so 2 gives (3); slot 0 gets no suffix.
TEST(ProductTitle, VersionAndSlotSuffix) {
  struct Case {
    bool withVersion;
    int slot;
    const char* title;
  };
  const Case cases[] = {{false, 0, "Orv Editor"},
                        {true, 0, "Orv Editor 7.4"},
                        {true, 2, "Orv Editor 7.4 (3)"},
                        {false, 9, "Orv Editor (10)"}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetProductTitleForSlot(c.withVersion, c.slot), c.title);
    SetProductTitleSlot(c.slot);
    EXPECT_EQ(GetProductTitle(c.withVersion), c.title);
  }
  SetProductTitleSlot(0);
}

}  // namespace
}  // namespace orv
