// Installing as a Linux program: cmake --install into a temporary prefix puts
// the three programs in bin/, the demonstration files in share/tolaven/ and
// the manual pages in share/man/; every page renders without a warning, and
// the installed terminal starts in the installed demonstration directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using tolaven_test::run_command;

bool have(const char* tool) {
  return run_command(std::string("command -v ") + tool + " 2>/dev/null").size() > 0;
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new tolaven_test::temp_dir("tolaven-install");
    log_ = new std::string(run_command("cmake --install " + std::string(TOLAVEN_BINARY_DIR) +
                                       " --prefix " + prefix_->path().string() + " 2>&1"));
  }
  static void TearDownTestSuite() {
    delete prefix_;
    delete log_;
    prefix_ = nullptr;
    log_ = nullptr;
  }
  static fs::path at(const std::string& relative) { return prefix_->path() / relative; }

  static tolaven_test::temp_dir* prefix_;
  static std::string* log_;
};

tolaven_test::temp_dir* Installed::prefix_ = nullptr;
std::string* Installed::log_ = nullptr;

const char* const kPages[] = {"share/man/man1/tolaven.1",       "share/man/man1/tolaven-dsk.1",
                              "share/man/man1/tolaven-modem.1", "share/man/man1/tolaven-ctl.1",
                              "share/man/man5/TOLAVEN.INI.5",   "share/man/man5/TOLAVEN.MAC.5"};

TEST_F(Installed, PutsProgramsDemoFilesAndManualPagesInPlace) {
  const char* const files[] = {
      "bin/tolaven",
      "bin/tolaven-dsk",
      "bin/tolaven-modem",
      "bin/tolaven-ctl",
      "share/tolaven/TOLAVEN.INI",
      "share/tolaven/TOLAVEN.MAC",
      "share/tolaven/TOLAVEN.COD",
      "share/tolaven/TOLAVEN.DSK",
  };
  for (const char* f : files) EXPECT_TRUE(fs::is_regular_file(at(f))) << f << "\n" << *log_;
  for (const char* f : kPages) EXPECT_TRUE(fs::is_regular_file(at(f))) << f << "\n" << *log_;
  for (const char* program : {"bin/tolaven-dsk", "bin/tolaven-modem", "bin/tolaven-ctl"}) {
    EXPECT_NE(run_command(at(program).string() + " --help").find("Usage:"), std::string::npos)
        << program;
  }
}

// Hamlib and all it links are loaded only when CAT PTT is chosen, so no
// program pays for them at its start.
TEST_F(Installed, NoProgramLinksHamlib) {
  if (!have("ldd")) GTEST_SKIP() << "ldd is not installed";
  for (const char* program :
       {"bin/tolaven", "bin/tolaven-dsk", "bin/tolaven-modem", "bin/tolaven-ctl"}) {
    const std::string libraries = run_command("ldd " + at(program).string() + " 2>&1");
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << program << "\n" << libraries;
    EXPECT_EQ(libraries.find("libhamlib"), std::string::npos) << program << "\n" << libraries;
  }
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
  if (!have("man") || !have("groff")) GTEST_SKIP() << "man or groff is not installed";
  for (const char* page : kPages) {
    const std::string file = at(page).string();
    // Standard output is dropped; what is left is what man and groff warn.
    const std::string warnings =
        run_command("MANWIDTH=80 man --warnings -l " + file +
                    " 2>&1 >/dev/null; groff -mandoc -ww -z " + file + " 2>&1");
    EXPECT_EQ(warnings, "") << page;
    const std::string text = run_command("MANWIDTH=80 man -l " + file + " 2>/dev/null");
    EXPECT_NE(text.find("NAME"), std::string::npos) << page;
    EXPECT_NE(text.find("DESCRIPTION"), std::string::npos) << page;
  }
}

TEST_F(Installed, TheTerminalStartsInTheInstalledDemoDirectory) {
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string demo = at("share/tolaven").string();
  tolaven_test::tmux_pane pane(demo, at("bin/tolaven").string(), "install");
  // The demo's simulated band: loaded, the screen up with its status line.
  ASSERT_TRUE(pane.wait_for("VARICODE", 20)) << pane.screen();
  pane.keys("Escape");
  EXPECT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();
}

}  // namespace
