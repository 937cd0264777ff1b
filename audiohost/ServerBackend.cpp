/*
 * Implements the sound-server back end on top of two hooks a derived class supplies: reading the
 * server's listing and opening a stream. Device numbers index m_aDevices, the last listing. Only
 * getDeviceCount relists; the other queries list only when nothing has been listed yet, so a
 * number from a count means the same device in the calls that follow. One stream at a time lives
 * in m_pStream: openStream checks its arguments, turns the two device numbers into server targets
 * and hands them over, and start, stop and close act on that stream.
 */
#include "audiohost/ServerBackend.h"

void CServerBackend::List() {
  const std::optional<SERVER_LIST> list = ReadServer();
  // A server that does not answer yields an empty list rather than an error, so a count of zero
  // also covers an absent server.
  m_aDevices = list ? ListServerDevices(list->nodes, list->strDefaultSink, list->strDefaultSource) : std::vector<SERVER_DEVICE>{};
  // This is set even when the list is empty, so an absent server is not read again until the next
  // count.
  m_bListed = true;
}

const std::vector<SERVER_DEVICE>& CServerBackend::Devices() {
  if (!m_bListed) List();
  return m_aDevices;
}

unsigned int CServerBackend::getDeviceCount() {
  List();
  return static_cast<unsigned int>(m_aDevices.size());
}

RtAudio::DeviceInfo CServerBackend::getDeviceInfo(unsigned int nDevice) {
  const std::vector<SERVER_DEVICE>& devices = Devices();
  if (nDevice >= devices.size()) throw RtAudioError("the device number is not valid.", RtAudioError::INVALID_USE);
  return devices[nDevice].info;
}

std::string CServerBackend::getDeviceKey(unsigned int nDevice) {
  const std::vector<SERVER_DEVICE>& devices = Devices();
  return nDevice < devices.size() ? ServerDeviceKey(devices[nDevice]) : std::string();
}

unsigned int CServerBackend::DefaultDevice(bool bInput) {
  const std::vector<SERVER_DEVICE>& devices = Devices();
  // Prefers the device the server marks as default, then the first device with channels in that
  // direction, then 0. For example, with no default source, the first source or monitor is
  // returned; on an empty list the result is still 0.
  for (unsigned int i = 0; i < devices.size(); ++i)
    if (bInput ? devices[i].info.isDefaultInput : devices[i].info.isDefaultOutput) return i;
  for (unsigned int i = 0; i < devices.size(); ++i)
    if ((bInput ? devices[i].info.inputChannels : devices[i].info.outputChannels) > 0) return i;
  return 0;
}

void CServerBackend::openStream(RtAudio::StreamParameters* pOutput, RtAudio::StreamParameters* pInput, RtAudioFormat format,
                                unsigned int nSampleRate, unsigned int* pBufferFrames, RtAudioCallback callback, void* pUserData,
                                RtAudio::StreamOptions* pOptions, RtAudioErrorCallback errorCallback) {
  // A second open is refused rather than replacing the live stream.
  if (m_pStream) throw RtAudioError("a stream is already open.", RtAudioError::INVALID_USE);
  if (!pOutput || !pInput || !callback || !pBufferFrames)
    throw RtAudioError("only a duplex stream with a callback can be opened.", RtAudioError::INVALID_USE);
  if (pInput->firstChannel || pOutput->firstChannel)
    throw RtAudioError("a stream on a sound server starts at the first channel.", RtAudioError::INVALID_PARAMETER);
  // The numbers are those of the caller's listing, the last one; a device that went since is told by the
  // stream, which opens it by its name on the server.
  Devices();
  // With an empty listing and a running server, the open goes on to the checks below, which refuse
  // both numbers as invalid.
  if (m_aDevices.empty() && !IsServerRunning(m_api)) throw RtAudioError(MissingServerText(m_api), RtAudioError::SYSTEM_ERROR);
  const auto target = [&](const RtAudio::StreamParameters& params, bool bInput) {
    // A device is valid for a side only if it has channels that way, so a sink's number given as
    // the input is refused.
    const bool bValid = params.deviceId < m_aDevices.size() && (bInput ? m_aDevices[params.deviceId].info.inputChannels
                                                                       : m_aDevices[params.deviceId].info.outputChannels) > 0;
    if (!bValid)
      throw RtAudioError(bInput ? "the input device number is not valid." : "the output device number is not valid.",
                         RtAudioError::INVALID_USE);
    const SERVER_DEVICE& device = m_aDevices[params.deviceId];
    return SERVER_TARGET{device.strNode, device.bMonitor, device.info.name, params.nChannels, device.bNetwork};
  };
  SERVER_STREAM_REQUEST request;
  request.input = target(*pInput, true);
  request.output = target(*pOutput, false);
  request.format = format;
  request.nRate = nSampleRate;
  request.nFrames = *pBufferFrames;
  request.strName = pOptions && !pOptions->streamName.empty() ? pOptions->streamName : "Audio host";
  request.callback = callback;
  request.pUserData = pUserData;
  request.errorCallback = errorCallback;
  // m_pStream is set only if OpenServerStream returns, so a throw leaves no stream open; the new
  // stream stays inactive until startStream.
  m_pStream = OpenServerStream(request);
}

void CServerBackend::startStream() {
  if (!m_pStream) throw RtAudioError("no stream is open.", RtAudioError::INVALID_USE);
  m_pStream->SetActive(true);
}

void CServerBackend::stopStream() {
  // With no stream this does nothing, whereas startStream throws; abortStream depends on this.
  if (m_pStream) m_pStream->SetActive(false);
}

std::string DeviceGoneText(const SERVER_TARGET& target, bool bInput) {
  return std::string(bInput ? "the input device \"" : "the output device \"") + target.strShown + "\" is no longer available.";
}

void ReportStreamLost(const SERVER_STREAM_REQUEST& request, bool bActive, bool& bLost, const std::string& strWhy) {
  // Nothing is reported once lost, while inactive or without a callback. bLost is set before the
  // call, so a report raised during the callback is not told again.
  if (bLost || !bActive || !request.errorCallback) return;
  bLost = true;
  request.errorCallback(RtAudioError::SYSTEM_ERROR, strWhy);
}
