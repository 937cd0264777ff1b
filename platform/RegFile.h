// The registry editor's export format, version 5: parsing and writing, keeping what it does not know.
// Both take time in proportion to the text: sections and keys are found through indexes by case-folded
// path, not by searching.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/WinTypes.h"

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

struct REG_LINE {
  // A value line has a name; any other line (comment, blank, a type this layer does not read) keeps
  // its raw text and is written back as it stood.
  std::optional<std::wstring> name;
  DWORD type = REG_NONE;
  std::wstring text;  // REG_SZ: the value; REG_NONE: the raw line(s)
  DWORD dword = 0;

  bool operator==(const REG_LINE&) const = default;
};

struct REG_SECTION {
  std::wstring path;  // e.g. HKEY_CURRENT_USER\Software\X
  std::vector<REG_LINE> lines;
};

class REG_DOCUMENT {
public:
  std::vector<std::wstring> preamble;  // lines between the header and the first section

  // In the order of the file.
  const std::vector<REG_SECTION>& Sections() const { return m_aSections; }
  REG_SECTION* FindSection(const std::wstring& path);
  const REG_SECTION* FindSection(const std::wstring& path) const;
  // The section, added at the end when missing.
  REG_SECTION& AddSection(const std::wstring& path);
  // A key exists when it has a section of its own or a key below it has one.
  bool HasKey(const std::wstring& path) const;

private:
  std::vector<REG_SECTION> m_aSections;
  std::unordered_map<std::wstring, size_t> m_mapSections;  // case-folded path -> index in m_aSections
  std::unordered_set<std::wstring> m_setAbove;             // case-folded paths of the keys above a section
};

// Parses UTF-8 text; nullopt when it is not a registry file that can be read safely.
std::optional<REG_DOCUMENT> ParseRegFile(const std::string& utf8);
std::string WriteRegFile(const REG_DOCUMENT& document);
// Key and value names compare as the registry compares them: by Unicode upper case, whatever the locale.
std::wstring FoldCase(const std::wstring& s);
bool EqualNoCase(const std::wstring& a, const std::wstring& b);
REG_LINE* FindValue(REG_SECTION& section, const std::wstring& name);
const REG_LINE* FindValue(const REG_SECTION& section, const std::wstring& name);
