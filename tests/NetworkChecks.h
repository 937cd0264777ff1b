// The checks the tests of sound to another machine make through a server's PulseAudio interface and
// in the dialog: the devices a server lists, the settings of a pass, and what reaches the other end.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/DialogTestSupport.h"
#include "tests/PulseTestClient.h"
#include "tests/SoundServers.h"

// The description of the first of a server's sinks or sources (pactl's kind) whose description begins
// with the text, once it is listed; empty when none is within the time given.
std::string DeviceDescription(const CSoundServer& server, const char* pszKind, const QString& strBeginning,
                              int nTimeoutMs = 5000);

// The stored settings of a pass between two devices at 48 kHz, 16-bit.
QByteArray PassSettings(const std::string& strInput, const std::string& strOutput);

// Presses a button of the dialog, as the user does.
void Press(CZelvoDlg& dlg, UINT nID);

// Once the pass has settled, and for as long as a rate controller would take to move the rate, the far
// recording repeats the signal with no frame missing or repeated: both servers run on one clock, so the
// pass is not resampled.
void ExpectExactFromNowOn(const CPulseTestClient& client);

// The tests of sound to another machine, which make each pass in the dialog as the user does.
class NetworkDialogTest : public DialogTest {
protected:
  // One way of a pass: the devices Zelvo is given, and the servers the test client plays into and records.
  struct WAY {
    const char* pszWay;
    std::string strInput;
    std::string strOutput;
    CPulseTestClient::SERVERS servers;
  };
  // For each way in turn: the devices stored, the dialog's lists showing them, Start pressed, the check
  // made on what reaches the other end, then Quit; no box is shown.
  void PassEachWay(const std::vector<WAY>& aWays, const std::function<void(const WAY&, const CPulseTestClient&)>& check);
};
