// Opening a JACK stream unconnected and connecting it to the chosen devices by their names.
#include <algorithm>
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

bool CRecordSoundDirect::ConnectJackPatch() {
  if (m_strPatchClient.empty()) return true;
  const std::vector<JACK_LINK> links = JackLinks();
  const size_t nMade = AfxJackConnectClients(links);
  if (nMade == links.size()) return true;
  const bool bInput = nMade > 0;
  // Closed, so that no half-connected stream runs and the next start can open again.
  CallOpenStream([&] { m_rtAudio.abortStream(); }, Report::Log);
  CloseStream(Report::Box);
  ReportFailure(CString(bInput ? L"the output device \"" : L"the input device \"") +
                CString((bInput ? m_strPatchOutput : m_strPatchInput).c_str()) + L"\" could not be connected.");
  return false;
}

void CRecordSoundDirect::CheckJackLinks() {
  if (m_strPatchClient.empty()) return;
  // The stream's own client stays open while a device's client leaves; its links go with it.
  const std::vector<RtAudio::DeviceInfo> devices = EnumerateDevices(m_rtAudio);
  const auto listed = [&](const std::string& strName) {
    return std::any_of(devices.begin(), devices.end(), [&](const RtAudio::DeviceInfo& info) { return info.name == strName; });
  };
  for (const std::string* pName : {&m_strPatchInput, &m_strPatchOutput}) {
    if (listed(*pName)) continue;
    ShowLoss(CString(pName == &m_strPatchInput ? L"the input device \"" : L"the output device \"") + CString(pName->c_str()) +
             L"\" is no longer available.");
    return;
  }
  if (!m_nLossBox) return;
  // Both are there again: the links are made anew, and the box about the loss goes.
  const std::vector<JACK_LINK> links = JackLinks();
  if (AfxJackConnectClients(links) == links.size()) NoteReturn();
}
