// The settings the machine boots with: a bad setting of the environment is
// refused with one line that names it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/console/current_console.h"
#include "pc/boot.h"
#include "pc/devices/serial_devices.h"
#include "pc/machine.h"
#include "support/environment_settings.h"

namespace {

TEST(SelectConsole, BootRefusesABadSettingWithOneLine) {
  setenv("TOMEHALL_CONSOLE", "bogus", 1);
  pc::reset();
  testing::internal::CaptureStderr();
  bool ok = true;
  environment_settings(&ok);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("TOMEHALL_CONSOLE");
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "tomehall: TOMEHALL_CONSOLE=bogus is not a console setting (tty, tty:DEVICE, socket:PATH, none or script:ARG)\n");
  EXPECT_TRUE(host::select_console("none", nullptr));
}

// The machine says nothing itself: what went wrong comes back to the
// program, which says it to the sysop.
TEST(SelectConsole, BootGivesBackWhatWentWrongAndSaysNothing) {
  host::Settings settings;
  std::string why;
  ASSERT_TRUE(host::parse_console_setting("tty:/nonexistent/tty", false, &settings.console, &why)) << why;
  testing::internal::CaptureStderr();
  bool booted = pc::boot(settings, &why);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  pc::run_shutdown_hooks();
  EXPECT_FALSE(booted);
  EXPECT_NE(why.find("/nonexistent/tty"), std::string::npos) << why;
  EXPECT_TRUE(host::select_console("none", nullptr));
}

TEST(SelectConsole, ABoardHandleThatIsNoLineComesBackAsTheSysopsMessage) {
  host::Settings settings;
  std::string why;
  ASSERT_TRUE(host::parse_console_setting("none", false, &settings.console, &why)) << why;
  ASSERT_TRUE(pc::boot(settings, &why)) << why;
  testing::internal::CaptureStderr();
  bool connected = pc::connect_com_descriptor(2, 987, false, &why);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  pc::run_shutdown_hooks();
  EXPECT_FALSE(connected);
  EXPECT_EQ(why.rfind("the board's handle for COM2: ", 0), 0u) << why;
}

}  // namespace
