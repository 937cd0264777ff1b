// The main dialog's life: construction, initialisation, painting and every way it ends.
#include "ui/ZelvoDlg.h"

#include "ui/AboutDlg.h"
#include "ui/DeviceChoice.h"

BEGIN_MESSAGE_MAP(CZelvoDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDOK, OnStartStop)
  ON_BN_CLICKED(IDC_QUIT, OnQuit)
  ON_BN_CLICKED(IDC_ABOUT, OnAbout)
  ON_CBN_SELCHANGE(IDC_OUTPUT_DEVICE, OnSelchangeDevice)
  ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_PRIORITY, OnReleasedCapturePriority)
  ON_CBN_SELCHANGE(IDC_INPUT_DEVICE, OnSelchangeDevice)
  ON_CBN_SELCHANGE(IDC_SAMPLE_RATE, OnSelchangeSampleRate)
  ON_MESSAGE(WM_TRAYNOTIFY, OnTrayNotify)
  ON_REGISTERED_MESSAGE(WM_TASKBARCREATED, OnTaskbarCreated)
  ON_BN_CLICKED(IDC_MIN_TO_TRAY, OnMinToTray)
  ON_BN_CLICKED(IDC_AUTORUN, OnAutoRun)
  ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
  ON_COMMAND(ID_TRAY_START, OnStartStop)
  ON_COMMAND(ID_TRAY_QUIT, OnQuit)
END_MESSAGE_MAP()

CZelvoDlg::CZelvoDlg() : CDialog(IDD_ZELVO_DIALOG, nullptr), m_hIcon(AfxLoadIcon(IDR_MAINFRAME)) {}

// EndWorkerThread returns at once when there is no worker; otherwise it posts a quit and waits a
// bounded time. The tray menu is destroyed here rather than in the end handlers, so it lives as
// long as the dialog object.
CZelvoDlg::~CZelvoDlg() {
  EndWorkerThread();
  m_menuTray.DestroyMenu();
}

BOOL CZelvoDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
    CString strAboutMenu;
    // The About entry and its separator are added only when the string resource loads and is not
    // empty.
    if (strAboutMenu.LoadString(IDS_ABOUTBOX) && !strAboutMenu.IsEmpty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  m_strSection = L"Kordani Zelvo";
  m_strInputDevNameValue = L"InputDevName";
  m_strOutputDevNameValue = L"OutputDevName";
  m_strMinToTrayValue = L"MinToTray";
  m_strAutoRunValue = L"AutoRun";
  m_strAutoLoadValue = L"AutoLoad";
  m_strAutoLoadNameValue = L"AutoLoadName";
  m_strOutputVolumeValue = L"OutputVolume";
  m_strPriorityValue = L"Priority";
  m_strFormatValue = L"Format";
  m_strSampleFormatValue = L"SampleFormat";

  // The order matters: the lists are filled before LoadSettings picks stored devices, and the
  // worker exists before a start at start-up. The shared startup device list is read by the rate
  // list, the worker's defaults and that start, so it is dropped only after all of them.
  FillDeviceLists();
  GetDlgItem(IDC_OUTPUT_VOLUME)->EnableWindow(FALSE);
  InitTrayIcon();
  CreateWorkerThread();
  LoadSettings();
  RefreshControls();
  if (m_bAutoRun) OnStartStop();
  // Handled once the dialog is on screen: it then hides into the notification area.
  if (m_bMinToTray) PostMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  if (m_bAutoLoad) LaunchProgram(m_strAutoLoadName);
  m_pStartupDevices.reset();
  return TRUE;
}

void CZelvoDlg::OnPaint() {
  // When not minimised the dialog paints normally; otherwise the background is erased and the icon
  // is drawn in the client area at the offsets IconOffset gives.
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, dc.GetSafeHdc(), 0);
  RECT rect;
  GetClientRect(&rect);
  const int x = IconOffset(rect.right - rect.left, GetSystemMetrics(SM_CXICON));
  const int y = IconOffset(rect.bottom - rect.top, GetSystemMetrics(SM_CYICON));
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CZelvoDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CZelvoDlg::OnQuit() {
  SaveSettings();
  // The icon flag is cleared only when the shell accepts the delete, so a failed removal still
  // counts as shown.
  if (m_bTrayReady && m_bTrayIconShown && Shell_NotifyIconW(NIM_DELETE, &m_nidTray)) m_bTrayIconShown = FALSE;
  OnOK();
}

void CZelvoDlg::OnOK() {
  // OnStartStop toggles, so it is called only while running; both OK and Cancel stop a session
  // before the dialog closes.
  if (m_bRunning) OnStartStop();
  CDialog::OnOK();
}

void CZelvoDlg::OnCancel() {
  if (m_bRunning) OnStartStop();
  CDialog::OnCancel();
}

void CZelvoDlg::OnAbout() {
  CAboutDlg dlgAbout;
  dlgAbout.DoModal();
}

void CZelvoDlg::OnReleasedCapturePriority(NMHDR*, LRESULT* pResult) {
  if (pResult) *pResult = 0;
  // The slider position indexes both seven-entry tables, so its range must stay within 0 to 6. The
  // priority reaches the worker thread only while running.
  m_nPriority = Slider(IDC_PRIORITY)->GetPos();
  SetDlgItemText(IDC_PRIORITY_NAME, m_aPriorityNames[m_nPriority]);
  if (m_bRunning) ApplyWorkerPriority(m_aPriorityValues[m_nPriority]);
}
