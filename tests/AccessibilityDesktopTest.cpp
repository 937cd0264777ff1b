// The program driven through the accessibility bus, as a screen reader or voice control drives it,
// on a real X desktop: what such a tool ticks is what the program does.
#include <QProcessEnvironment>

#include "tests/AtSpi.h"
#include "tests/DialogTestSupport.h"
#include "tests/FakeWatcher.h"
#include "tests/XDesktop.h"

namespace {

constexpr const char* kTitle = "Zelvo v1.5.1";

class AccessibilityDesktop : public WatcherDialogTest {
protected:
  void SetUp() override {
    WatcherDialogTest::SetUp();
    m_pWindowManager = StartWindowManager();
    m_pAccessibility = std::make_unique<CAtSpiBus>();
    ASSERT_TRUE(m_pAccessibility->IsConnected());
  }
  void TearDown() override {
    m_pAccessibility.reset();
    m_pWindowManager.reset();
    WatcherDialogTest::TearDown();
  }

  std::unique_ptr<CDesktopProgram> m_pWindowManager;
  std::unique_ptr<CAtSpiBus> m_pAccessibility;
};

TEST_F(AccessibilityDesktop, MinimizeToSystemTrayTickedThroughItsToggleActionAppliesAndIsSavedOnQuit) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZELVO_AUDIO_API", "alsa");
  CDesktopProgram zelvo(ZELVO_PROGRAM, {}, env);
  const auto nPid = static_cast<pid_t>(zelvo.Pid());
  XWindowId window = 0;
  ASSERT_TRUE(PumpUntil([&] { return (window = FindWindow(nPid, kTitle)) && IsOnScreen(window); }, 15000)) << "no window";

  std::optional<ATSPI_OBJECT> application, minToTray;
  ASSERT_TRUE(PumpUntil(
      [&] {
        application = m_pAccessibility->Application(nPid);
        return application && (minToTray = m_pAccessibility->Find(*application, "Minimize to System Tray", kRoleCheckBox));
      },
      10000))
      << "the check box is not on the accessibility bus";
  ASSERT_FALSE(m_pAccessibility->HasState(*minToTray, kStateChecked));
  ASSERT_TRUE(m_pAccessibility->DoAction(*minToTray, "Toggle"));
  EXPECT_TRUE(PumpUntil([&] { return m_pAccessibility->HasState(*minToTray, kStateChecked); }, 3000));
  Screenshot("accessibility-ticked");

  // The next minimise, with the window manager's title-bar button, goes into the notification area.
  ClickMinimizeButton(window);
  EXPECT_TRUE(PumpUntil([&] { return m_pWatcher->Items().size() == 1; }, 5000)) << "no icon registered";
  EXPECT_TRUE(PumpUntil([&] { return WmState(window) == kWithdrawnState; }, 5000))
      << "the window did not go into the tray: " << Screenshot("accessibility-minimized");
  ASSERT_EQ(m_pWatcher->Items().size(), 1);

  // Back, and Quit, pressed through the bus as well: the setting is saved.
  m_pWatcher->Tell("activate " + m_pWatcher->Items().back().toUtf8());
  ASSERT_TRUE(PumpUntil([&] { return (window = FindWindow(nPid, kTitle)) && IsOnScreen(window); }, 5000))
      << "the window did not come back";
  std::optional<ATSPI_OBJECT> quit;
  ASSERT_TRUE(
      PumpUntil([&] { return (quit = m_pAccessibility->Find(*application, "Quit", kRolePushButton)).has_value(); }, 5000));
  ASSERT_TRUE(m_pAccessibility->DoAction(*quit, "Press"));
  ASSERT_TRUE(zelvo.Process().waitForFinished(10000)) << "Quit did not end the program";
  EXPECT_EQ(zelvo.Process().exitCode(), 0);
  EXPECT_TRUE(ReadSettings().contains("\"MinToTray\"=dword:00000001")) << ReadSettings().toStdString();
}

}  // namespace
