/*
 * Test helpers that keep the toolkit's event loop running while they wait, and capture log lines
 * and message boxes into mutex-guarded lists. They also drive modal and file dialogs from
 * zero-delay timer callbacks queued before those dialogs' loops start. Captured log lines go into
 * one file-scope list shared by all recorders, which is cleared whenever a recorder is created.
 */
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>

bool PumpUntil(const std::function<bool()>& condition, int nTimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    // The condition is tested before the clock, so a condition already true returns true at once,
    // even with a zero timeout.
    if (timer.elapsed() > nTimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void PumpFor(int nMs) {
  // A condition that never holds makes this wait out the whole time.
  PumpUntil([] { return false; }, nMs);
}

namespace {

std::mutex g_logMutex;
QStringList g_logLines;

void RecordLog(QtMsgType, const QMessageLogContext& context, const QString& text) {
  std::lock_guard lock(g_logMutex);
  // The category prefix is what Logged matches on, e.g. category a.b.audio gives a line
  // "a.b.audio: …", found with area audio.
  g_logLines.append(QString::fromUtf8(context.category) + ": " + text);
}

}  // namespace

CLogRecorder::CLogRecorder() {
  {
    std::lock_guard lock(g_logMutex);
    g_logLines.clear();
  }
  m_previous = qInstallMessageHandler(&RecordLog);
}

CLogRecorder::~CLogRecorder() { qInstallMessageHandler(m_previous); }

QStringList CLogRecorder::Lines() {
  std::lock_guard lock(g_logMutex);
  return g_logLines;
}

bool CLogRecorder::Logged(const QString& area, const QString& text) {
  for (const QString& line : Lines())
    if (line.contains("." + area + ": ") && line.contains(text)) return true;
  return false;
}

CBoxRecorder::CBoxRecorder(std::function<void(const Box&)> onBox) {
  AfxSetMessageBoxHook([this, onBox](const CString& text, const CString& caption, UINT nType) {
    const Box box{text.str(), caption.str(), nType, std::this_thread::get_id()};
    {
      std::lock_guard lock(m_mutex);
      m_aBoxes.push_back(box);
    }
    if (onBox) onBox(box);
    // Every box is answered as OK, so code under test that waits on a box carries on.
    return static_cast<int>(IDOK);
  });
}

CBoxRecorder::~CBoxRecorder() { AfxSetMessageBoxHook(nullptr); }

std::vector<CBoxRecorder::Box> CBoxRecorder::Boxes() const {
  std::lock_guard lock(m_mutex);
  return m_aBoxes;
}

size_t CBoxRecorder::Count() const {
  std::lock_guard lock(m_mutex);
  return m_aBoxes.size();
}

intptr_t RunModal(CDialog& dlg, const std::function<void()>& body) {
  // Queued with zero delay, so the body runs only once DoModal's own loop is handling events.
  QTimer::singleShot(0, [&] {
    // The dialog is the active window, as when the user works with it.
    dlg.GetWidget()->activateWindow();
    if (!QTest::qWaitForWindowActive(dlg.GetWidget(), 2000)) ADD_FAILURE() << "the dialog did not become active";
    body();
    dlg.EndDialog(-1);
  });
  return dlg.DoModal();
}

void AnswerFileDialog(const QObject* pContext, const std::function<void(QFileDialog*)>& body) {
  QTimer::singleShot(0, pContext, [body] {
    QFileDialog* pFound = nullptr;
    PumpUntil([&] { return (pFound = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr; }, 5000);
    if (!pFound) {
      ADD_FAILURE() << "no file dialog opened";
      return;
    }
    // QPointer turns null if the body closes and deletes the dialog, so the check after the body
    // never touches a freed widget.
    QPointer<QFileDialog> pDialog = pFound;
    pDialog->activateWindow();
    if (!QTest::qWaitForWindowActive(pDialog, 2000)) ADD_FAILURE() << "the file dialog did not become active";
    body(pDialog);
    if (pDialog && pDialog->isVisible()) {
      ADD_FAILURE() << "the file dialog was left open";
      pDialog->reject();
    }
  });
}
