// The audio host's decisions: which interface serves, and how a PipeWire server's nodes and clock
// become device records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "audiohost/AudioApi.h"
#include "audiohost/PipeWireDevices.h"
#include "audiohost/ServerDevices.h"

namespace {

// The cases pin these rules. A known forced name is the only interface asked about, and bThere
// reports whether it answered. An unset, empty or unknown name asks Jack, PipeWire and PulseAudio
// in that order and stops at the first that runs. When none runs, the choice is Alsa, which is
// never asked about unless it is named.
TEST(AudioApi, TheNamedInterfaceServesElseTheFirstServerThatRunsElseAlsa) {
  using enum AUDIO_API;
  struct CASE {
    const char* pszForced;
    std::vector<AUDIO_API> running;
    AUDIO_API chosen;
    bool bThere;
    // asked records every probe in order, so a case fails if the chooser asks too many interfaces
    // or asks them in another order.
    std::vector<AUDIO_API> asked;  // in the order asked
  };
  const CASE cases[] = {
      {nullptr, {Jack, PipeWire, PulseAudio}, Jack, true, {Jack}},
      {nullptr, {PipeWire, PulseAudio}, PipeWire, true, {Jack, PipeWire}},
      {nullptr, {PulseAudio}, PulseAudio, true, {Jack, PipeWire, PulseAudio}},
      {nullptr, {}, Alsa, true, {Jack, PipeWire, PulseAudio}},
      {"", {PipeWire}, PipeWire, true, {Jack, PipeWire}},
      {"pipewire", {Jack, PipeWire}, PipeWire, true, {PipeWire}},
      {"pulseaudio", {PipeWire, PulseAudio}, PulseAudio, true, {PulseAudio}},
      {"jack", {PipeWire}, Jack, false, {Jack}},
      {"alsa", {Alsa}, Alsa, true, {Alsa}},
      {"PipeWire", {Jack, PipeWire}, Jack, true, {Jack}},  // not a name it knows: chosen as unset
      {"oss", {PulseAudio}, PulseAudio, true, {Jack, PipeWire, PulseAudio}},
  };
  for (const CASE& c : cases) {
    std::vector<AUDIO_API> asked;
    const AUDIO_CHOICE choice = ChooseAudioApi(c.pszForced, [&](AUDIO_API api) {
      asked.push_back(api);
      // The probe treats Alsa as always present, which is why forcing "alsa" gives bThere true
      // even if the running list had omitted it.
      return api == Alsa || std::find(c.running.begin(), c.running.end(), api) != c.running.end();
    });
    // strCase labels failures with the forced name and the count of running servers, as in "oss
    // with 1" or "(unset) with 0".
    const std::string strCase = std::string(c.pszForced ? c.pszForced : "(unset)") + " with " + std::to_string(c.running.size());
    EXPECT_EQ(choice.api, c.chosen) << strCase;
    EXPECT_EQ(choice.bThere, c.bThere) << strCase;
    EXPECT_EQ(asked, c.asked) << strCase;
  }
}

// AudioApiName and ParseAudioApi must round-trip for all four interfaces. The refusal text for
// each server interface must contain that same spelling, so a user can copy it into the variable.
TEST(AudioApi, NamesReadBackAsTheInterfaceTheyName) {
  for (AUDIO_API api : {AUDIO_API::Jack, AUDIO_API::PipeWire, AUDIO_API::PulseAudio, AUDIO_API::Alsa}) {
    EXPECT_EQ(ParseAudioApi(AudioApiName(api)), api);
    // What a missing server is refused with names the interface as the variable spells it.
    if (api != AUDIO_API::Alsa) {
      EXPECT_NE(MissingServerText(api).find(AudioApiName(api)), std::string::npos);
    }
  }
}

// GraphRates follows the cases here. A nonzero forced rate is the only rate. Otherwise the rates
// are the allowed rates plus the clock's rate, sorted, with zeros dropped. If nothing nonzero is
// left, 48000 is used. For example, {48000, 0, {44100, 88200}} gives 44100, 48000, 88200, and {0,
// 0, {0, 32000}} gives only 32000.
TEST(PipeWireDevices, RatesAreTheGraphsOwnAndNoOthers) {
  struct CASE {
    GRAPH_CLOCK clock;
    std::vector<unsigned int> rates;
  };
  const CASE cases[] = {
      {{48000, 0, {48000}}, {48000}},
      {{44100, 0, {44100, 48000}}, {44100, 48000}},
      {{48000, 0, {44100, 88200}}, {44100, 48000, 88200}},  // the clock's rate even where not allowed
      {{48000, 96000, {44100, 48000}}, {96000}},            // a forced rate is the only one
      {{0, 0, {}}, {48000}},
      {{0, 0, {0, 32000}}, {32000}},
  };
  for (const CASE& c : cases) {
    // GraphRate must return a member of that list, so in the last case it can only be 32000 and in
    // the forced case only 96000.
    EXPECT_EQ(GraphRates(c.clock), c.rates) << c.clock.nRate << " forced " << c.clock.nForceRate;
    // The rate it runs at now is among them.
    EXPECT_NE(std::find(c.rates.begin(), c.rates.end(), GraphRate(c.clock)), c.rates.end()) << c.clock.nRate;
  }
}

// Rate lists accept spaces or commas inside optional brackets, and a value of zero or one past 32
// bits is skipped. An empty value or "[ ]" gives no rates.
TEST(PipeWireDevices, MetadataValuesParse) {
  const std::pair<const char*, std::vector<unsigned int>> rateLists[] = {
      {"[ 48000 ]", {48000}},
      {"[ 44100 48000 96000 ]", {44100, 48000, 96000}},
      {"[44100,48000]", {44100, 48000}},
      {"[ ]", {}},
      {"", {}},
      {"[ 0 48000 ]", {48000}},
      {"[ 99999999999 8000 ]", {8000}},  // past 32 bits: not a rate
  };
  for (const auto& [pszValue, rates] : rateLists) EXPECT_EQ(ParseRateList(pszValue), rates) << pszValue;

  // Only a top-level "name" string counts: a nested one is ignored ("outer", not "inner"), escapes
  // are decoded, and a number, a missing key or non-JSON text gives an empty name.
  const std::pair<const char*, const char*> defaults[] = {
      {R"({"name":"zelvo_spare"})", "zelvo_spare"},
      {R"({ "name": "alsa_output.pci-0000_00_1f.3.analog-stereo" })", "alsa_output.pci-0000_00_1f.3.analog-stereo"},
      {R"({ "other": { "name": "inner" }, "name": "outer" })", "outer"},
      {R"({"name":"quote \" and \\ backslash"})", "quote \" and \\ backslash"},
      {R"({"name":12})", ""},
      {R"({})", ""},
      {R"(zelvo_spare)", ""},
      {"", ""},
  };
  for (const auto& [pszValue, pszName] : defaults) EXPECT_EQ(ParseDefaultNodeName(pszValue), pszName) << pszValue;
}

// Duplicates of a name are ordered by their keys: the smallest key keeps the plain name, and each
// later one takes the next "Name (n)" that no other name holds. Here the "A" entries have keys a,
// b and e, "A (2)" is taken, so a keeps A, b gets A (3) and e gets A (4). The empty name is left
// alone.
TEST(ServerDevices, RepeatedNamesGetSuffixesNoOtherNameHasInTheOrderOfTheirKeys) {
  std::vector<std::string> names = {"A", "A", "A (2)", "B", "A", ""};
  MakeNamesUnique(names, {"a", "b", "c", "d", "e", "f"});
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A (3)", "A (2)", "B", "A (4)", ""}));
  // The same devices listed in another order keep their names.
  names = {"A", "A (2)", "A", "B", "A", ""};
  MakeNamesUnique(names, {"e", "c", "b", "d", "a", "f"});
  EXPECT_EQ(names, (std::vector<std::string>{"A (4)", "A (2)", "A (3)", "B", "A", ""}));
}

// "bt_headset" sorts before "usb_headset", so it keeps "Headset" in both listing orders, and each
// monitor's name follows its sink's name.
TEST(ServerDevices, TwoSinksOfOneDescriptionKeepTheirNamesWhicheverTheServerListsFirst) {
  const SERVER_NODE first{"usb_headset", "Headset", true, false, 2, {48000}, 48000, ""};
  const SERVER_NODE second{"bt_headset", "Headset", true, false, 2, {48000}, 48000, ""};
  for (const auto& nodes : {std::vector<SERVER_NODE>{first, second}, std::vector<SERVER_NODE>{second, first}}) {
    // Keying the map by ServerDeviceKey makes the comparison independent of the order
    // ListServerDevices returns devices in.
    std::map<std::string, std::string> named;  // key -> name
    for (const SERVER_DEVICE& device : ListServerDevices(nodes, "", "")) named[ServerDeviceKey(device)] = device.info.name;
    EXPECT_EQ(named, (std::map<std::string, std::string>{{"bt_headset", "Headset"},
                                                         {"bt_headset (monitor)", "Monitor of Headset"},
                                                         {"usb_headset", "Headset (2)"},
                                                         {"usb_headset (monitor)", "Monitor of Headset (2)"}}));
  }
}

// The expected list shows each mapping. A sink yields an output device, followed by a "Monitor of"
// input with the sink's channel count. A node that is both a sink and a source yields a duplex
// device. An empty description falls back to the node name. A sink that names its own monitor
// source yields a monitor device on that source node with bMonitor false. The tunnel sink is
// marked as a network device, and its monitor is still listed.
TEST(ServerDevices, SinksSourcesAndMonitorsBecomeDevicesWithUniqueNames) {
  const std::vector<unsigned int> rates = {44100, 48000};
  const std::vector<SERVER_NODE> nodes = {
      {"alsa_output.analog", "Speakers", true, false, 2, rates, 44100, ""},
      {"alsa_input.analog", "Microphone", false, true, 1, {48000}, 48000, ""},
      {"alsa_output.hdmi", "Speakers", true, false, 8, rates, 44100, ""},
      {"pro_audio", "Interface", true, true, 4, rates, 44100, ""},
      {"virtual_sink", "", true, false, 2, rates, 44100, "virtual_sink.monitor"},
      {"tunnel-sink-new.tcp:far:4713", "Tunnel to tcp:far:4713/out", true, false, 2, rates, 44100, "", true},
  };
  struct EXPECTED {
    const char* pszName;
    const char* pszNode;
    bool bMonitor;
    unsigned int nIn, nOut, nDuplex;
    bool bDefaultOut;
    unsigned int nPreferred;
    bool bNetwork = false;
  };
  struct CASE {
    const char* pszDefaultSource;
    size_t nDefaultInput;
  };
  // A default source that names a sink, or a sink's monitor source, is the sink's monitor.
  for (const CASE& c : {CASE{"alsa_output.analog", 1}, CASE{"virtual_sink.monitor", 7}, CASE{"alsa_input.analog", 2}}) {
    SCOPED_TRACE(c.pszDefaultSource);
    // With "alsa_output.hdmi" as the default sink, only index 3 may be the default output,
    // whichever default source is given.
    const std::vector<SERVER_DEVICE> devices = ListServerDevices(nodes, "alsa_output.hdmi", c.pszDefaultSource);
    const EXPECTED expected[] = {
        {"Speakers", "alsa_output.analog", false, 0, 2, 0, false, 44100},
        {"Monitor of Speakers", "alsa_output.analog", true, 2, 0, 0, false, 44100},
        {"Microphone", "alsa_input.analog", false, 1, 0, 0, false, 48000},
        {"Speakers (2)", "alsa_output.hdmi", false, 0, 8, 0, true, 44100},
        {"Monitor of Speakers (2)", "alsa_output.hdmi", true, 8, 0, 0, false, 44100},
        {"Interface", "pro_audio", false, 4, 4, 4, false, 44100},
        {"virtual_sink", "virtual_sink", false, 0, 2, 0, false, 44100},
        {"Monitor of virtual_sink", "virtual_sink.monitor", false, 2, 0, 0, false, 44100},  // a source of its own
        {"Tunnel to tcp:far:4713/out", "tunnel-sink-new.tcp:far:4713", false, 0, 2, 0, false, 44100, true},
        // What a sink plays to another machine is recorded on this one.
        {"Monitor of Tunnel to tcp:far:4713/out", "tunnel-sink-new.tcp:far:4713", true, 2, 0, 0, false, 44100},
    };
    // Asserted, not expected, so the loop below never indexes expected out of range.
    ASSERT_EQ(devices.size(), std::size(expected));
    for (size_t i = 0; i < devices.size(); ++i) {
      const EXPECTED& e = expected[i];
      const RtAudio::DeviceInfo& info = devices[i].info;
      SCOPED_TRACE(e.pszName);
      EXPECT_EQ(info.name, e.pszName);
      EXPECT_EQ(devices[i].strNode, e.pszNode);
      EXPECT_EQ(devices[i].bMonitor, e.bMonitor);
      EXPECT_EQ(devices[i].bNetwork, e.bNetwork);
      EXPECT_EQ(info.inputChannels, e.nIn);
      EXPECT_EQ(info.outputChannels, e.nOut);
      EXPECT_EQ(info.duplexChannels, e.nDuplex);
      EXPECT_EQ(info.isDefaultInput, i == c.nDefaultInput);
      EXPECT_EQ(info.isDefaultOutput, e.bDefaultOut);
      EXPECT_TRUE(info.probed);
      // Only the Microphone node, index 2, carries its own rate list {48000}; every other device
      // carries the shared 44100 and 48000, and its preferred rate is the node's current rate.
      EXPECT_EQ(info.sampleRates, i == 2 ? std::vector<unsigned int>{48000} : rates);
      EXPECT_EQ(info.preferredSampleRate, e.nPreferred);
    }
  }
}

}  // namespace
