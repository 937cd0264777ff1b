/*
 * Turns what the server's metadata says into rates and names: the graph clock's rate set and
 * current rate, an allowed-rates list read digit by digit, and a default node's name read with the
 * SPA JSON parser.
 */
#include "audiohost/PipeWireDevices.h"

#include <spa/utils/json.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace {

constexpr unsigned int kFallbackRate = 48000;

}  // namespace

std::vector<unsigned int> GraphRates(const GRAPH_CLOCK& clock) {
  if (clock.nForceRate) return {clock.nForceRate};
  std::set<unsigned int> rates(clock.allowed.begin(), clock.allowed.end());
  if (clock.nRate) rates.insert(clock.nRate);
  // A zero from a setting the server left out is dropped, and the set keeps the result ascending
  // and without duplicates: rate 48000 with allowed [44100 48000] gives {44100, 48000}.
  rates.erase(0);
  if (rates.empty()) rates.insert(kFallbackRate);
  return {rates.begin(), rates.end()};
}

unsigned int GraphRate(const GRAPH_CLOCK& clock) {
  if (clock.nForceRate) return clock.nForceRate;
  // With no current rate, the last of the ascending list is the highest, or 48000 when nothing is
  // known.
  return clock.nRate ? clock.nRate : GraphRates(clock).back();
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
      // Zero and numbers past 32 bits are skipped, so "[ 0 44100 99999999999 ]" gives only 44100.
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
      // Unescaping never lengthens the token, so its length plus one is room enough; the string is
      // then cut at the terminator.
      strName.resize(std::char_traits<char>::length(strName.c_str()));
      return strName;
    }
  }
  return {};
}
