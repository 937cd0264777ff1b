// The notification-area icon on a desktop whose panel hosts StatusNotifier items: an X server,
// openbox, LXQt's panel on a private session bus, real mouse and keyboard events, the program itself
// and a private JACK server.
#include <QProcess>

#include "tests/DialogTestSupport.h"
#include "tests/JackFixture.h"
#include "tests/SoundTestSupport.h"
#include "tests/XDesktop.h"

namespace {

constexpr const char* kTitle = "Zelvo v1.5.1";

class TrayPanelDesktop : public DialogTest, protected CJackRig {
protected:
  static void SetUpTestSuite() {
    s_pWindowManager = StartWindowManager().release();
    s_pPanel = StartStatusNotifierPanel().release();
  }
  static void TearDownTestSuite() {
    delete s_pPanel;
    s_pPanel = nullptr;
    delete s_pWindowManager;
    s_pWindowManager = nullptr;
  }
  void SetUp() override {
    DialogTest::SetUp();
    const std::optional<SCREEN_BOX> panel = PanelBox(s_pPanel->Pid());
    ASSERT_TRUE(panel) << "no panel on the screen";
    m_panel = *panel;
    // The panel as it is with no icon, the mouse away from it.
    MoveMouse(m_panel.CenterX(), m_panel.y / 2);
    PumpFor(200);
    m_emptyPanel = Picture(m_panel);
    StartJack();
    // The test client's devices; the option off, as a user finds it at first.
    StoreSettings("Zelvo",
                  "\"InputDevName\"=\"zelvotest\"\n\"OutputDevName\"=\"zelvotest\"\n\"Format\"=dword:0000bb80\n"
                  "\"MinToTray\"=dword:00000000\n");
  }
  void TearDown() override { StopJack(); }

  // Starts the program and waits until its window is on the screen with the focus on Start.
  static std::unique_ptr<CDesktopProgram> StartZelvo(XWindowId& window) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    auto pZelvo = std::make_unique<CDesktopProgram>(ZELVO_PROGRAM, QStringList{}, env);
    EXPECT_TRUE(PumpUntil([&] { return (window = FindWindow(pZelvo->Pid(), kTitle)) && IsOnScreen(window); }, 10000))
        << "the window did not come on screen";
    PumpFor(500);
    return pZelvo;
  }

  // The window is off the screen and its icon shows in the panel; the icon's place.
  std::optional<SCREEN_BOX> WaitInPanel(XWindowId window) {
    std::optional<SCREEN_BOX> icon;
    const bool bInPanel = PumpUntil(
        [&] {
          return !IsOnScreen(window) && StatusNotifierItems().size() == 1 &&
                 (icon = ChangedBox(m_panel, m_emptyPanel, Picture(m_panel))) && icon->cx >= 16 && icon->cy >= 16;
        },
        10000);
    EXPECT_TRUE(bInPanel) << "window viewable: " << IsOnScreen(window) << ", items: " << StatusNotifierItems().size()
                          << ", icon drawn: " << icon.has_value();
    // As a user's eye would, let the panel finish drawing before pointing at the icon.
    PumpFor(300);
    return bInPanel ? ChangedBox(m_panel, m_emptyPanel, Picture(m_panel)) : std::nullopt;
  }

  // Right-clicks the icon and waits for its menu, which the panel shows; its place.
  static std::optional<SCREEN_BOX> OpenIconMenu(const SCREEN_BOX& icon) {
    Click(icon.CenterX(), icon.CenterY(), 3);
    std::optional<SCREEN_BOX> menu;
    EXPECT_TRUE(PumpUntil([&] { return (menu = OpenPopupMenu(s_pPanel->Pid())).has_value(); }, 5000))
        << "no menu; " << Screenshot("panel-no-menu");
    PumpFor(200);
    return menu;
  }

  static CDesktopProgram* s_pWindowManager;
  static CDesktopProgram* s_pPanel;
  SCREEN_BOX m_panel{};
  QImage m_emptyPanel;
};

CDesktopProgram* TrayPanelDesktop::s_pWindowManager = nullptr;
CDesktopProgram* TrayPanelDesktop::s_pPanel = nullptr;

TEST_F(TrayPanelDesktop, MinimisedIntoThePanelOneClickBringsTheWindowBackAndTheMenuStartsSoundAndQuits) {
  XWindowId window = 0;
  auto pZelvo = StartZelvo(window);
  const SCREEN_BOX before = WindowBox(window);
  EXPECT_TRUE(StatusNotifierItems().isEmpty()) << "an icon while the window is on screen";

  // "Minimize to System Tray", the fourth control after Start in the tab order, then the title bar's
  // minimise button.
  PressKey("Tab", 4);
  PressKey("space");
  PumpFor(200);
  ClickMinimizeButton(window);
  std::optional<SCREEN_BOX> icon = WaitInPanel(window);
  ASSERT_TRUE(icon);
  std::printf("screenshot: %s\n", Screenshot("panel-icon").c_str());

  // One left click brings the window back where it was, and takes the icon away.
  Click(icon->CenterX(), icon->CenterY());
  EXPECT_TRUE(PumpUntil([&] { return IsOnScreen(window) && WmState(window) == kNormalState; }, 5000))
      << "one click did not bring the window back";
  EXPECT_EQ(WindowBoxOnceAt(window, before), before) << "the window came back elsewhere";
  MoveMouse(m_panel.CenterX(), m_panel.y / 2);
  EXPECT_TRUE(
      PumpUntil([&] { return StatusNotifierItems().isEmpty() && !ChangedBox(m_panel, m_emptyPanel, Picture(m_panel)); }, 5000))
      << "the icon stayed in the panel; " << Screenshot("panel-icon-left-behind");

  // Back into the panel; the menu's upper item, Start, passes sound with the window hidden.
  ClickMinimizeButton(window);
  icon = WaitInPanel(window);
  ASSERT_TRUE(icon);
  std::optional<SCREEN_BOX> menu = OpenIconMenu(*icon);
  ASSERT_TRUE(menu);
  std::printf("screenshot: %s\n", Screenshot("panel-menu").c_str());
  Click(menu->CenterX(), menu->y + menu->cy / 4);
  ExpectSignalFrom(*m_pClient, 0, FormatTolerance(RTAUDIO_SINT8));
  EXPECT_FALSE(IsOnScreen(window));

  // The lower item, Quit, stops the sound, saves and ends the program.
  menu = OpenIconMenu(*icon);
  ASSERT_TRUE(menu);
  Click(menu->CenterX(), menu->y + menu->cy * 3 / 4);
  ASSERT_TRUE(PumpUntil([&] { return pZelvo->Process().state() == QProcess::NotRunning; }, 10000)) << "Quit did not end it";
  EXPECT_EQ(pZelvo->Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(pZelvo->Process().exitCode(), 0);
  EXPECT_TRUE(ReadSettings().contains("\"MinToTray\"=dword:00000001")) << "Quit did not save";
  EXPECT_TRUE(PumpUntil([] { return StatusNotifierItems().isEmpty(); }, 5000)) << "Quit left the icon behind";
  ExpectSilenceAfterStop(*m_pClient);
}

}  // namespace
