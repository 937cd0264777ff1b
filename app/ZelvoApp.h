// The application object.
#pragma once

#include "platform/Platform.h"

class CZelvoApp : public CWinApp {
public:
  CZelvoApp();
  // Shows the main dialog and returns FALSE once it closes.
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

extern CZelvoApp theApp;
