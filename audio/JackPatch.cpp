// Opening a JACK stream unconnected and connecting it to the chosen devices by their names.
#include <atomic>
#include <string>
#include <vector>

#include "audio/RecordSoundDirect.h"

bool CRecordSoundDirect::PrepareJackPatch(const std::vector<RtAudio::DeviceInfo>& devices, RtAudio::StreamOptions& options) {
  m_strPatchClient.clear();
  if (devices.empty() || m_rtAudio.getCurrentApi() != AUDIO_API::Jack) return true;
  const unsigned int nInputChannels = m_openSetup.input.firstChannel + m_openSetup.input.nChannels;
  const std::optional<unsigned int> nPlace = SafeJackInputPlace(devices, nInputChannels);
  if (!nPlace) {
    ReportFailure(L"no JACK device offers the input channels in a place the library can open.");
    return false;
  }
  m_strPatchInput = devices[m_openSetup.input.deviceId].name;
  m_strPatchOutput = devices[m_openSetup.output.deviceId].name;
  m_openSetup.input.deviceId = *nPlace;
  // A name of its own, so that the connections below find this stream's client and no other.
  static std::atomic<unsigned int> nStreams{0};
  m_strPatchClient = "Zelvo-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++nStreams);
  options.streamName = m_strPatchClient;
  options.flags |= RTAUDIO_JACK_DONT_CONNECT;
  return true;
}

std::vector<JACK_LINK> CRecordSoundDirect::JackLinks() const {
  const RtAudio::StreamParameters& input = m_openSetup.input;
  const RtAudio::StreamParameters& output = m_openSetup.output;
  return {{m_strPatchInput, input.firstChannel, m_strPatchClient, 0, input.nChannels},
          {m_strPatchClient, 0, m_strPatchOutput, output.firstChannel, output.nChannels}};
}

CRecordSoundDirect::Pass CRecordSoundDirect::ConnectJackPatch() {
  if (m_strPatchClient.empty()) return Pass::Passing;
  const std::vector<JACK_LINK> links = JackLinks();
  const size_t nMade = m_patchbay.Connect(links);
  if (nMade == links.size()) return Pass::Passing;
  // A device that left as the pass started is waited for as any loss is: the stream stays open, and
  // its links are made when the device is back.
  if (const std::optional<CString> gone = GoneJackDevice()) {
    ShowLoss(*gone);
    return Pass::Unlinked;
  }
  const bool bInput = nMade > 0;
  // Closed, so that no half-connected stream runs and the next start can open again.
  CallOpenStream([&] { m_rtAudio.abortStream(); }, Report::Log);
  CloseStream(Report::Box);
  ReportFailure(CString(bInput ? L"the output device \"" : L"the input device \"") +
                CString((bInput ? m_strPatchOutput : m_strPatchInput).c_str()) + L"\" could not be connected.");
  return Pass::Ended;
}

std::optional<CString> CRecordSoundDirect::GoneJackDevice() {
  // Looked at through the pass's own client: a listing through the library would open and close
  // clients of its own just as the device's client comes or goes.
  for (const std::string* pName : {&m_strPatchInput, &m_strPatchOutput})
    if (!m_patchbay.HasPorts(*pName))
      return CString(pName == &m_strPatchInput ? L"the input device \"" : L"the output device \"") + CString(pName->c_str()) +
             L"\" is no longer available.";
  return std::nullopt;
}

void CRecordSoundDirect::CheckJackLinks() {
  if (m_strPatchClient.empty()) return;
  // The stream's own client stays open while a device's client leaves; its links go with it.
  if (const std::optional<CString> gone = GoneJackDevice()) return ShowLoss(*gone);
  const std::vector<JACK_LINK> links = JackLinks();
  if (!m_nLossBox && m_patchbay.IsLinked(links)) return;
  // Both are there again: the links are made anew, and the box about the loss goes.
  if (m_patchbay.Connect(links) != links.size()) return;
  if (m_nLossBox) return NoteReturn();
  AfxLogFailure(L"audio", L"a device left and came back between two looks: its links are made anew");
}
