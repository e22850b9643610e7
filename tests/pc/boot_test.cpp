// The settings the machine boots with: a bad setting of the environment is
// refused with one line that names it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/console/console.h"
#include "pc/boot.h"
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

}  // namespace
