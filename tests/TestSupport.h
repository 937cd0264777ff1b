// Helpers shared by the tests: waiting while the toolkit runs, and recording message boxes.
#pragma once

#include <QStringList>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

class QFileDialog;
class QObject;

// Handles the toolkit's events until the condition holds or the time is up; true when it held.
bool PumpUntil(const std::function<bool()>& condition, int nTimeoutMs);
// Handles the toolkit's events for a while.
void PumpFor(int nMs);

// Answers every message box at once and keeps its text, caption and the thread it was shown on.
class CBoxRecorder {
public:
  struct Box {
    std::wstring text;
    std::wstring caption;
    UINT nType;
    std::thread::id shownOn;
  };
  explicit CBoxRecorder(std::function<void(const Box&)> onBox = nullptr);
  ~CBoxRecorder();
  std::vector<Box> Boxes() const;
  size_t Count() const;

private:
  mutable std::mutex m_mutex;
  std::vector<Box> m_aBoxes;
};

// Records what the program logs while it lives, each line as "<category>: <text>".
class CLogRecorder {
public:
  CLogRecorder();
  ~CLogRecorder();
  static QStringList Lines();
  // Whether a line of the category's area (its last part) holds the text.
  static bool Logged(const QString& area, const QString& text);

private:
  QtMessageHandler m_previous;
};

// Once the event loop next runs (a modal dialog's, started after this call): waits for the open-file
// dialog, makes it the active window, as when the user works in it, and runs the body in it. Fails when
// none opens, and fails and cancels it when the body leaves it open, so that the test ends. The answer is
// dropped if pContext goes first.
void AnswerFileDialog(const QObject* pContext, const std::function<void(QFileDialog*)>& body);

// Runs a dialog modally with a test body run inside its loop; ends it with -1 afterwards if the body did not.
intptr_t RunModal(CDialog& dlg, const std::function<void()>& body);
