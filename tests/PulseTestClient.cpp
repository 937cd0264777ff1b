#include "tests/PulseTestClient.h"

#include <gtest/gtest.h>
#include <pulse/error.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "tests/JackFixture.h"
#include "tests/SoundServers.h"
#include "tests/TestSupport.h"

namespace {

constexpr size_t kChunk = 256;
constexpr size_t kRecordFrames = CSoundServer::kRate * 40;
// The longest round trip looked for, far above what these servers take, so that a slow start on a
// busy machine shows as a delay, not as a loss.
constexpr size_t kMaxLag = CSoundServer::kRate * 5;
// How long after the first sound an exact stretch is looked for: a server that reshapes its graph as
// clients come and go (PipeWire changes its period) may spoil the first seconds on a busy machine.
constexpr size_t kSearchFrames = CSoundServer::kRate * 10;
const pa_sample_spec kSampleFormat{PA_SAMPLE_FLOAT32LE, CSoundServer::kRate, 2};

// On the server given, or on the one this process is pointed at when it is empty.
pa_simple* OpenStream(pa_stream_direction_t direction, const std::string& strDevice, const pa_buffer_attr& attr,
                      const std::string& strServer = {}) {
  int nError = 0;
  pa_simple* pStream = pa_simple_new(strServer.empty() ? nullptr : strServer.c_str(), "zelvotest", direction, strDevice.c_str(),
                                     "test", &kSampleFormat, nullptr, &attr, &nError);
  if (!pStream) throw std::runtime_error("the test client could not open " + strDevice + ": " + pa_strerror(nError));
  return pStream;
}

}  // namespace

float GridSignal(RtAudioFormat format, int nChannel, size_t nFrame) {
  const float signal = CTestClient::Signal(nChannel, nFrame);
  // Levels per unit of the integer formats; 32-bit samples travel through the servers' float at 24 bits.
  const float levels = format == RTAUDIO_SINT8                                ? 128.0f
                       : format == RTAUDIO_SINT16                             ? 32768.0f
                       : format == RTAUDIO_SINT24 || format == RTAUDIO_SINT32 ? 8388608.0f
                                                                              : 0.0f;
  return levels > 0 ? std::nearbyint(signal * levels) / levels : signal;
}

CMonitorRecorder::CMonitorRecorder(const std::string& strSink, size_t nFrames, const std::string& strServer)
    : m_aRecord(nFrames * 2, 0.0f) {
  // Small fragments, so that what the monitor carries arrives as it comes.
  const pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), static_cast<uint32_t>(kChunk * pa_frame_size(&kSampleFormat))};
  m_pStream = OpenStream(PA_STREAM_RECORD, strSink + ".monitor", attr, strServer);
  m_thread = std::thread(&CMonitorRecorder::Run, this);
}

CMonitorRecorder::~CMonitorRecorder() {
  m_bQuit = true;
  m_thread.join();
  pa_simple_free(m_pStream);
}

void CMonitorRecorder::Run() {
  std::vector<float> chunk(kChunk * 2);
  while (!m_bQuit) {
    if (pa_simple_read(m_pStream, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0) return;
    const size_t nAt = m_nRecorded.load(std::memory_order_relaxed);
    const size_t nTake = std::min(kChunk, m_aRecord.size() / 2 - nAt);
    std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(nTake * 2),
              m_aRecord.begin() + static_cast<std::ptrdiff_t>(nAt * 2));
    m_nRecorded.store(nAt + nTake, std::memory_order_release);
  }
}

std::optional<size_t> CMonitorRecorder::FirstSound(size_t nFrom) const {
  const size_t nEnd = Recorded();
  for (size_t i = nFrom; i < nEnd; ++i)
    if (Sample(0, i) != 0.0f || Sample(1, i) != 0.0f) return i;
  return std::nullopt;
}

CSignalPlayer::CSignalPlayer(const std::string& strSink, RtAudioFormat format, const std::string& strServer) : m_format(format) {
  // A third of a second buffered, so that a busy machine does not starve the sink of the signal.
  const pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(64 * kChunk * pa_frame_size(&kSampleFormat)),
                            static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
  m_pStream = OpenStream(PA_STREAM_PLAYBACK, strSink, attr, strServer);
  m_thread = std::thread(&CSignalPlayer::Run, this);
}

CSignalPlayer::~CSignalPlayer() {
  m_bQuit = true;
  m_thread.join();
  pa_simple_free(m_pStream);
}

void CSignalPlayer::Run() {
  std::vector<float> chunk(kChunk * 2);
  for (size_t nPlayed = 0; !m_bQuit; nPlayed += kChunk) {
    for (size_t i = 0; i < kChunk; ++i)
      for (int c = 0; c < 2; ++c) chunk[i * 2 + static_cast<size_t>(c)] = GridSignal(m_format, c, nPlayed + i);
    if (pa_simple_write(m_pStream, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0) return;
  }
}

CPulseTestClient::CPulseTestClient(RtAudioFormat format, SERVERS servers)
    : m_format(format),
      m_servers(std::move(servers)),
      m_pInput(std::make_unique<CMonitorRecorder>(CSoundServer::kInSink, kRecordFrames, m_servers.strInput)),
      m_pOutput(std::make_unique<CMonitorRecorder>(CSoundServer::kOutSink, kRecordFrames, m_servers.strOutput)),
      m_pSpare(std::make_unique<CMonitorRecorder>(CSoundServer::kSpareSink, kRecordFrames)) {
  // The session manager links the streams to their sinks a moment after they open.
  if (!PumpUntil([this] { return m_pInput->Recorded() > 0 && m_pOutput->Recorded() > 0 && m_pSpare->Recorded() > 0; }, 10000))
    throw std::runtime_error("the sinks' monitors did not reach the test client");
  m_pPlayer = std::make_unique<CSignalPlayer>(CSoundServer::kInSink, format, m_servers.strInput);
  // From here on, what comes back late is late in Zelvo, not in the signal's way into it.
  if (!PumpUntil([this] { return m_pInput->FirstSound(0).has_value(); }, 10000))
    throw std::runtime_error("the signal did not reach the input sink's monitor");
}

CPulseTestClient::EXACT_RUN CPulseTestClient::LongestExactRun(size_t nFrom, size_t nFrames, size_t nMaxLag) const {
  return LongestExactRunIn(*m_pOutput, m_nOutputBase, nFrom, nFrames, nMaxLag);
}

CPulseTestClient::EXACT_RUN CPulseTestClient::LongestExactInputRun(size_t nFrom, size_t nFrames, size_t nMaxLag) const {
  return LongestExactRunIn(*m_pInput, 0, nFrom, nFrames, nMaxLag);
}

CPulseTestClient::EXACT_RUN CPulseTestClient::LongestExactRunIn(const CMonitorRecorder& recorder, size_t nBase, size_t nFrom,
                                                                size_t nFrames, size_t nMaxLag) const {
  const auto matches = [&](std::ptrdiff_t nLag, size_t nFrame) {
    const auto nSignalFrame = static_cast<size_t>(static_cast<std::ptrdiff_t>(nFrame + nBase) - nLag);
    return recorder.Sample(0, nFrame) == GridSignal(m_format, 0, nSignalFrame) &&
           recorder.Sample(1, nFrame) == GridSignal(m_format, 1, nSignalFrame);
  };
  const auto nMost = static_cast<std::ptrdiff_t>(std::min(nMaxLag, nFrom + nBase));
  EXACT_RUN longest{0, 0};
  for (auto nLag = -static_cast<std::ptrdiff_t>(nMaxLag); nLag <= nMost && longest.nFrames < nFrames; ++nLag) {
    size_t n = 0;
    while (n < nFrames && matches(nLag, nFrom + n)) ++n;
    if (n > longest.nFrames) longest = {nLag, n};
  }
  return longest;
}

std::optional<std::ptrdiff_t> CPulseTestClient::CarriedLag(size_t nFrom, size_t nFrames, size_t nMaxLag) const {
  // The lesser of the two channels' correlations with the signal at a delay.
  const auto correlation = [&](std::ptrdiff_t nLag) {
    double least = 1.0;
    for (int c = 0; c < 2; ++c) {
      double product = 0.0, recorded = 0.0, played = 0.0;
      for (size_t n = nFrom; n < nFrom + nFrames; ++n) {
        const double r = m_pOutput->Sample(c, n);
        const double s = GridSignal(m_format, c, static_cast<size_t>(static_cast<std::ptrdiff_t>(n + m_nOutputBase) - nLag));
        product += r * s;
        recorded += r * r;
        played += s * s;
      }
      least = std::min(least, recorded > 0.0 ? product / std::sqrt(recorded * played) : 0.0);
    }
    return least;
  };
  const auto nMost = static_cast<std::ptrdiff_t>(std::min(nMaxLag, nFrom + m_nOutputBase));
  std::ptrdiff_t nBest = 0;
  double best = 0.0;
  for (std::ptrdiff_t nLag = 0; nLag <= nMost; ++nLag) {
    const double value = correlation(nLag);
    if (value > best) {
      best = value;
      nBest = nLag;
    }
  }
  if (best < 0.6) return std::nullopt;
  return nBest;
}

void CPulseTestClient::RecordOutputAgain() {
  m_pOutput.reset();
  m_nOutputBase = m_pInput->Recorded();
  m_pOutput = std::make_unique<CMonitorRecorder>(CSoundServer::kOutSink, kRecordFrames, m_servers.strOutput);
  if (!PumpUntil([this] { return m_pOutput->Recorded() > 0; }, 10000))
    throw std::runtime_error("the output sink's monitor did not reach the test client again");
}

bool CPulseTestClient::WaitForOutput(size_t nFrames) const {
  return PumpUntil([&] { return m_pOutput->Recorded() >= nFrames; }, 10000);
}

void CPulseTestClient::ExpectSignalFrom(size_t nFrom, size_t nStretch) const {
  std::optional<size_t> first;
  ASSERT_TRUE(PumpUntil([&] { return (first = m_pOutput->FirstSound(nFrom)).has_value(); }, 10000)) << "no sound came back";
  EXACT_RUN longest{0, 0};
  for (size_t nStart = *first + nStretch; nStart + nStretch <= *first + kSearchFrames; nStart += nStretch) {
    ASSERT_TRUE(WaitForOutput(nStart + nStretch)) << "the recording stalled";
    const EXACT_RUN run = LongestExactRun(nStart, nStretch, kMaxLag);
    if (run.nFrames == nStretch) {
      std::printf("the signal came back exactly, %td frames after it was played\n", run.nLag);
      return;
    }
    if (run.nFrames > longest.nFrames) longest = run;
  }
  ADD_FAILURE() << "no stretch of " << nStretch << " frames repeats the signal sample for sample; the longest run is "
                << longest.nFrames << " frames, " << longest.nLag << " frames after it was played";
}

void CPulseTestClient::ExpectSilenceAfterStop() const {
  PumpFor(700);  // the worker's stop with its pause
  const size_t nFrom = m_pOutput->Recorded();
  ASSERT_TRUE(WaitForOutput(nFrom + 4096)) << "the recording stalled";
  EXPECT_FALSE(m_pOutput->FirstSound(nFrom).has_value()) << "sound still comes out after the stop";
}
