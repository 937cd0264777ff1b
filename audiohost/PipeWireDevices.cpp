#include "audiohost/PipeWireDevices.h"

#include <spa/utils/json.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace {

constexpr unsigned int kFallbackRate = 48000;
constexpr RtAudioFormat kAllFormats =
    RTAUDIO_SINT8 | RTAUDIO_SINT16 | RTAUDIO_SINT24 | RTAUDIO_SINT32 | RTAUDIO_FLOAT32 | RTAUDIO_FLOAT64;

}  // namespace

std::vector<unsigned int> GraphRates(const GRAPH_CLOCK& clock) {
  if (clock.nForceRate) return {clock.nForceRate};
  std::set<unsigned int> rates(clock.allowed.begin(), clock.allowed.end());
  if (clock.nRate) rates.insert(clock.nRate);
  rates.erase(0);
  if (rates.empty()) rates.insert(kFallbackRate);
  return {rates.begin(), rates.end()};
}

std::vector<unsigned int> ParseRateList(const std::string& strValue) {
  std::vector<unsigned int> rates;
  unsigned long long nValue = 0;
  bool bInNumber = false;
  for (size_t i = 0; i <= strValue.size(); ++i) {
    const char c = i < strValue.size() ? strValue[i] : ' ';
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // Held just past 32 bits, so that a longer number stays too large to be a rate.
      nValue = std::min(nValue * 10 + static_cast<unsigned>(c - '0'), 0x100000000ULL);
      bInNumber = true;
    } else {
      if (bInNumber && nValue > 0 && nValue <= 0xFFFFFFFFULL) rates.push_back(static_cast<unsigned int>(nValue));
      nValue = 0;
      bInNumber = false;
    }
  }
  return rates;
}

std::string ParseDefaultNodeName(const std::string& strValue) {
  spa_json outer;
  spa_json object;
  spa_json_init(&outer, strValue.data(), strValue.size());
  if (spa_json_enter_object(&outer, &object) <= 0) return {};
  char szKey[64];
  while (spa_json_get_string(&object, szKey, sizeof(szKey)) > 0) {
    const char* pValue = nullptr;
    const int nLength = spa_json_next(&object, &pValue);
    if (nLength <= 0) break;
    if (std::string(szKey) == "name" && spa_json_is_string(pValue, nLength)) {
      std::string strName(static_cast<size_t>(nLength) + 1, '\0');
      if (spa_json_parse_stringn(pValue, nLength, strName.data(), static_cast<int>(strName.size())) <= 0) return {};
      strName.resize(std::char_traits<char>::length(strName.c_str()));
      return strName;
    }
  }
  return {};
}

void MakeNamesUnique(std::vector<std::string>& names) {
  std::set<std::string> taken(names.begin(), names.end());
  std::set<std::string> seen;
  for (std::string& name : names) {
    if (seen.insert(name).second) continue;
    for (unsigned int n = 2;; ++n) {
      std::string strCandidate = name + " (" + std::to_string(n) + ")";
      if (taken.insert(strCandidate).second) {
        name = strCandidate;
        seen.insert(name);
        break;
      }
    }
  }
}

std::vector<PW_DEVICE> ListPipeWireDevices(const std::vector<PW_NODE>& nodes, const GRAPH_CLOCK& clock,
                                           const std::string& strDefaultSink, const std::string& strDefaultSource) {
  const std::vector<unsigned int> rates = GraphRates(clock);
  const unsigned int nPreferred = clock.nForceRate ? clock.nForceRate : clock.nRate ? clock.nRate : rates.back();
  std::vector<PW_DEVICE> devices;
  std::vector<std::string> names;
  const auto add = [&](const PW_NODE& node, bool bMonitor, unsigned int nIn, unsigned int nOut, std::string strName) {
    PW_DEVICE& device = devices.emplace_back();
    device.strNode = node.strName;
    device.bMonitor = bMonitor;
    RtAudio::DeviceInfo& info = device.info;
    info.probed = true;
    info.inputChannels = nIn;
    info.outputChannels = nOut;
    info.duplexChannels = std::min(nIn, nOut);
    info.isDefaultOutput = nOut > 0 && node.strName == strDefaultSink;
    info.isDefaultInput = nIn > 0 && node.strName == strDefaultSource;
    info.sampleRates = rates;
    info.preferredSampleRate = nPreferred;
    info.nativeFormats = kAllFormats;
    names.push_back(std::move(strName));
  };
  for (const PW_NODE& node : nodes) {
    const std::string& strShown = node.strDescription.empty() ? node.strName : node.strDescription;
    add(node, false, node.bSource ? node.nChannels : 0, node.bSink ? node.nChannels : 0, strShown);
    if (node.bSink && !node.bSource) add(node, true, node.nChannels, 0, "Monitor of " + strShown);
  }
  MakeNamesUnique(names);
  for (size_t i = 0; i < devices.size(); ++i) devices[i].info.name = names[i];
  return devices;
}
