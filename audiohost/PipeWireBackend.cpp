#include "audiohost/PipeWireBackend.h"

#include "audiohost/AudioApi.h"
#include "audiohost/PipeWireListing.h"

namespace {

PW_TARGET TargetOf(const PW_DEVICE& device, unsigned int nChannels) {
  return PW_TARGET{device.strNode, device.bMonitor, device.info.name, nChannels};
}

}  // namespace

void CPipeWireBackend::List() {
  const std::optional<PW_GRAPH> graph = ReadPipeWireGraph();
  m_aDevices = graph ? ListPipeWireDevices(graph->nodes, graph->clock, graph->strDefaultSink, graph->strDefaultSource)
                     : std::vector<PW_DEVICE>{};
  m_bListed = true;
}

const std::vector<PW_DEVICE>& CPipeWireBackend::Devices() {
  if (!m_bListed) List();
  return m_aDevices;
}

unsigned int CPipeWireBackend::getDeviceCount() {
  List();
  return static_cast<unsigned int>(m_aDevices.size());
}

RtAudio::DeviceInfo CPipeWireBackend::getDeviceInfo(unsigned int nDevice) {
  const std::vector<PW_DEVICE>& devices = Devices();
  if (nDevice >= devices.size()) throw RtAudioError("the device number is not valid.", RtAudioError::INVALID_USE);
  return devices[nDevice].info;
}

unsigned int CPipeWireBackend::DefaultDevice(bool bInput) {
  const std::vector<PW_DEVICE>& devices = Devices();
  for (unsigned int i = 0; i < devices.size(); ++i)
    if (bInput ? devices[i].info.isDefaultInput : devices[i].info.isDefaultOutput) return i;
  for (unsigned int i = 0; i < devices.size(); ++i)
    if ((bInput ? devices[i].info.inputChannels : devices[i].info.outputChannels) > 0) return i;
  return 0;
}

unsigned int CPipeWireBackend::getDefaultInputDevice() { return DefaultDevice(true); }
unsigned int CPipeWireBackend::getDefaultOutputDevice() { return DefaultDevice(false); }

void CPipeWireBackend::openStream(RtAudio::StreamParameters* pOutput, RtAudio::StreamParameters* pInput, RtAudioFormat format,
                                  unsigned int nSampleRate, unsigned int* pBufferFrames, RtAudioCallback callback,
                                  void* pUserData, RtAudio::StreamOptions* pOptions, RtAudioErrorCallback errorCallback) {
  if (m_pStream) throw RtAudioError("a stream is already open.", RtAudioError::INVALID_USE);
  if (!pOutput || !pInput || !callback || !pBufferFrames)
    throw RtAudioError("only a duplex stream with a callback can be opened.", RtAudioError::INVALID_USE);
  if (pInput->firstChannel || pOutput->firstChannel)
    throw RtAudioError("a stream on PipeWire starts at the first channel.", RtAudioError::INVALID_PARAMETER);
  List();
  if (m_aDevices.empty() && !IsServerRunning(AUDIO_API::PipeWire))
    throw RtAudioError(MissingServerText(AUDIO_API::PipeWire), RtAudioError::SYSTEM_ERROR);
  for (auto [pParams, bInput] : {std::pair{pInput, true}, std::pair{pOutput, false}}) {
    const bool bValid = pParams->deviceId < m_aDevices.size() && (bInput ? m_aDevices[pParams->deviceId].info.inputChannels
                                                                         : m_aDevices[pParams->deviceId].info.outputChannels) > 0;
    if (!bValid)
      throw RtAudioError(bInput ? "the input device number is not valid." : "the output device number is not valid.",
                         RtAudioError::INVALID_USE);
  }
  PW_STREAM_REQUEST request;
  request.input = TargetOf(m_aDevices[pInput->deviceId], pInput->nChannels);
  request.output = TargetOf(m_aDevices[pOutput->deviceId], pOutput->nChannels);
  request.format = format;
  request.nRate = nSampleRate;
  request.nFrames = *pBufferFrames;
  request.strName = pOptions && !pOptions->streamName.empty() ? pOptions->streamName : "Audio host";
  request.callback = callback;
  request.pUserData = pUserData;
  request.errorCallback = errorCallback;
  m_pStream = std::make_unique<CPipeWireDuplex>(request);
}

void CPipeWireBackend::startStream() {
  if (!m_pStream) throw RtAudioError("no stream is open.", RtAudioError::INVALID_USE);
  m_pStream->SetActive(true);
}

void CPipeWireBackend::stopStream() {
  if (m_pStream) m_pStream->SetActive(false);
}
