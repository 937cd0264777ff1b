/*
 * Turns a server's node list into device records. Each node becomes one device, and a node that
 * only plays also gets a monitor input after it. The shown names are then made unique, with
 * repeats numbered in the order of each device's key from ServerDeviceKey.
 */
#include "audiohost/ServerDevices.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace {

constexpr RtAudioFormat kAllFormats =
    RTAUDIO_SINT8 | RTAUDIO_SINT16 | RTAUDIO_SINT24 | RTAUDIO_SINT32 | RTAUDIO_FLOAT32 | RTAUDIO_FLOAT64;

}  // namespace

void MakeNamesUnique(std::vector<std::string>& names, const std::vector<std::string>& keys) {
  // Visits devices in key order, and the stable sort keeps listing order for equal keys. For
  // example, two devices shown as "Speakers" with keys b and a: the one keyed a keeps "Speakers"
  // and the other becomes "Speakers (2)".
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  // taken starts with every original name, so a suffix never takes a name another device already
  // has; if one is already "Speakers (2)", the repeat becomes "Speakers (3)".
  std::set<std::string> taken(names.begin(), names.end());
  std::set<std::string> seen;
  for (const size_t i : order) {
    std::string& name = names[i];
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

std::vector<SERVER_DEVICE> ListServerDevices(const std::vector<SERVER_NODE>& nodes, const std::string& strDefaultSink,
                                             const std::string& strDefaultSource) {
  std::vector<SERVER_DEVICE> devices;
  std::vector<std::string> names;
  std::vector<std::string> keys;
  const auto add = [&](const SERVER_NODE& node, bool bMonitor, unsigned int nIn, unsigned int nOut, std::string strName) {
    SERVER_DEVICE& device = devices.emplace_back();
    // A monitor source the server names is opened by its own name; otherwise the sink's name is
    // kept and bMonitor asks the stream to record what it plays.
    device.strNode = bMonitor && !node.strMonitor.empty() ? node.strMonitor : node.strName;
    device.bMonitor = bMonitor && node.strMonitor.empty();
    // A monitor entry is never marked as network.
    device.bNetwork = node.bNetwork && !bMonitor;
    RtAudio::DeviceInfo& info = device.info;
    info.probed = true;
    info.inputChannels = nIn;
    info.outputChannels = nOut;
    info.duplexChannels = std::min(nIn, nOut);
    info.isDefaultOutput = nOut > 0 && node.strName == strDefaultSink;
    // For a monitor entry, the default source may match either the sink itself or the monitor
    // source the server named.
    info.isDefaultInput = nIn > 0 && (node.strName == strDefaultSource ||
                                      (bMonitor && !node.strMonitor.empty() && node.strMonitor == strDefaultSource));
    info.sampleRates = node.rates;
    info.preferredSampleRate = node.nPreferredRate;
    info.nativeFormats = kAllFormats;
    names.push_back(std::move(strName));
    keys.push_back(ServerDeviceKey(device));
  };
  for (const SERVER_NODE& node : nodes) {
    const std::string& strShown = node.strDescription.empty() ? node.strName : node.strDescription;
    add(node, false, node.bSource ? node.nChannels : 0, node.bSink ? node.nChannels : 0, strShown);
    // A node that both plays and records gets no extra monitor entry.
    if (node.bSink && !node.bSource) add(node, true, node.nChannels, 0, "Monitor of " + strShown);
  }
  MakeNamesUnique(names, keys);
  for (size_t i = 0; i < devices.size(); ++i) devices[i].info.name = names[i];
  return devices;
}

std::string ServerDeviceKey(const SERVER_DEVICE& device) {
  return device.bMonitor ? device.strNode + " (monitor)" : device.strNode;
}
