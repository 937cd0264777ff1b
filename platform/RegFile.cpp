/*
 * Reads and writes the registry editor's text export. ParseRegFile decodes UTF-8, checks the
 * header, splits the text into lines and builds a REG_DOCUMENT section by section; WriteRegFile
 * turns the document back into UTF-8. Only string and DWORD values are read into fields, and every
 * other line keeps its raw text so it is written back unchanged. Sections are found through a map
 * keyed by case-folded path, and values through CValueFinder, whose index for a section is built
 * only once that section is long. FoldCase and EqualNoCase supply the single case rule that all of
 * these lookups share.
 */
#include "platform/RegFile.h"

#include <QChar>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string_view>

namespace {

const wchar_t kHeader[] = L"Windows Registry Editor Version 5.00";

// Only carriage returns, spaces and tabs are dropped from the end, so a CRLF file reads like an LF
// one; leading spaces are kept.
std::wstring_view TrimRight(std::wstring_view s) {
  while (!s.empty() && (s.back() == L'\r' || s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
  return s;
}

wchar_t UpperCase(wchar_t c) {
  // ASCII is mapped by hand; other characters go through the toolkit's Unicode upper case, so the
  // result does not depend on the locale.
  if (c < 0x80) return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 0x20) : c;
  return static_cast<wchar_t>(QChar::toUpper(static_cast<char32_t>(c)));
}

// Reads a quoted string with \\ and \" escapes starting at s[pos] == '"'; pos ends after the closing quote.
std::optional<std::wstring> ReadQuoted(std::wstring_view s, size_t& pos) {
  std::wstring out;
  // A backslash keeps whatever character follows it, so "a\"b" reads as a"b. Text that ends before
  // the closing quote, or right after a backslash, gives nullopt.
  for (++pos; pos < s.size(); ++pos) {
    const wchar_t c = s[pos];
    if (c == L'"') {
      ++pos;
      return out;
    }
    if (c == L'\\') {
      if (++pos >= s.size()) return std::nullopt;
      out += s[pos];
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

void AppendQuoted(std::wstring& out, const std::wstring& s) {
  out += L'"';
  for (size_t nStart = 0; nStart < s.size();) {
    // Each backslash or quote gets a backslash in front, which reverses ReadQuoted: a"b is written
    // as "a\"b".
    const size_t nEscape = std::min(s.find_first_of(L"\\\"", nStart), s.size());
    out.append(s, nStart, nEscape - nStart);
    if (nEscape == s.size()) break;
    out += L'\\';
    out += s[nEscape];
    nStart = nEscape + 1;
  }
  out += L'"';
}

std::optional<DWORD> ReadDword(std::wstring_view digits) {
  // Exactly eight hex digits are accepted, so "dword:1" is refused. Eight digits can never
  // overflow a DWORD.
  if (digits.size() != 8) return std::nullopt;
  for (wchar_t c : digits)
    if (!std::iswxdigit(static_cast<wint_t>(c))) return std::nullopt;
  return static_cast<DWORD>(std::wcstoul(std::wstring(digits).c_str(), nullptr, 16));
}

// A value line: "name"=... or @=...; nullopt when it cannot be read.
std::optional<REG_LINE> ParseValueLine(std::wstring_view raw) {
  const std::wstring_view line = TrimRight(raw);
  REG_LINE value;
  size_t pos = 0;
  // The caller passes only lines that start with @ or ", so line[0] exists. @ is the default
  // value, stored with an empty name.
  if (line[0] == L'@') {
    value.name.emplace();
    pos = 1;
  } else {
    value.name = ReadQuoted(line, pos);
    if (!value.name) return std::nullopt;
  }
  if (pos >= line.size() || line[pos] != L'=') return std::nullopt;
  ++pos;
  if (pos < line.size() && line[pos] == L'"') {
    std::optional<std::wstring> text = ReadQuoted(line, pos);
    // Anything after the closing quote, such as a trailing comment, makes the line unreadable.
    if (!text || pos != line.size()) return std::nullopt;
    value.type = REG_SZ;
    value.text = std::move(*text);
    return value;
  }
  const std::wstring_view rest = line.substr(pos);
  if (rest.starts_with(L"dword:")) {
    std::optional<DWORD> dword = ReadDword(rest.substr(6));
    if (!dword) return std::nullopt;
    value.type = REG_DWORD;
    value.dword = *dword;
    return value;
  }
  // Another type (hex:, hex(7):, -): kept as it stands.
  if (rest.empty() || (rest != L"-" && rest.find(L':') == std::wstring_view::npos)) return std::nullopt;
  // Reaching this point means the rest is "-" or carries a type prefix with a colon; a bare "=abc"
  // was refused above.
  value.type = REG_NONE;
  // The untrimmed line is kept so it is written back byte for byte. The parsed name stays so a
  // later duplicate can still replace this line.
  value.text = raw;
  return value;
}

// The text's lines, without their line breaks; nullopt unless the text ends with a line break.
std::optional<std::vector<std::wstring_view>> SplitLines(std::wstring_view text) {
  std::vector<std::wstring_view> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find(L'\n', start);
    // A last line without a line break fails the whole parse, so a file cut off in the middle of a
    // line is refused.
    if (end == std::wstring_view::npos) return std::nullopt;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Finds a value's line in a section being parsed: by search while the section is short, through an index
// by case-folded name once it is long, so that a key with many values still parses in linear time.
class CValueFinder {
public:
  // The line of that name in the section (the nSection-th); nullptr when there is none, and then the
  // line appended next is taken as that name's.
  REG_LINE* Find(REG_SECTION& section, size_t nSection, const std::wstring& name) {
    // Below 16 lines a linear search is used. From then on, each section gets its own index, built
    // once from the lines it already has.
    if (section.lines.size() < kIndexFrom) return FindValue(section, name);
    auto [itIndex, bNewIndex] = m_mapIndexes.try_emplace(nSection);
    std::unordered_map<std::wstring, size_t>& index = itIndex->second;
    if (bNewIndex)
      for (size_t n = 0; n < section.lines.size(); ++n)
        if (section.lines[n].name) index.try_emplace(FoldCase(*section.lines[n].name), n);
    // For a new name, the index records the position where the caller will append that name's line
    // next; for a known name, the existing line is returned.
    const auto [it, bNew] = index.try_emplace(FoldCase(name), section.lines.size());
    return bNew ? nullptr : &section.lines[it->second];
  }

private:
  static constexpr size_t kIndexFrom = 16;
  // Keyed by the section's position in the document, which never changes because sections are only
  // appended.
  std::unordered_map<size_t, std::unordered_map<std::wstring, size_t>> m_mapIndexes;
};

}  // namespace

std::wstring FoldCase(const std::wstring& s) {
  std::wstring folded(s.size(), L'\0');
  for (size_t i = 0; i < s.size(); ++i) folded[i] = UpperCase(s[i]);
  return folded;
}

// Characters are compared position by position, so strings of different lengths never match. Upper
// case is computed only for characters that differ.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperCase(a[i]) != UpperCase(b[i])) return false;
  return true;
}

REG_SECTION* REG_DOCUMENT::FindSection(const std::wstring& path) {
  const auto it = m_mapSections.find(FoldCase(path));
  // The pointer is good only until the next AddSection, because push_back may reallocate the
  // vector.
  return it == m_mapSections.end() ? nullptr : &m_aSections[it->second];
}

const REG_SECTION* REG_DOCUMENT::FindSection(const std::wstring& path) const {
  // The const overload reuses the mutable lookup, which changes nothing.
  return const_cast<REG_DOCUMENT*>(this)->FindSection(path);
}

REG_SECTION& REG_DOCUMENT::AddSection(const std::wstring& path) {
  std::wstring key = FoldCase(path);
  const auto [it, bNew] = m_mapSections.try_emplace(key, m_aSections.size());
  // A path that differs only in case returns the existing section, which keeps its first spelling.
  if (!bNew) return m_aSections[it->second];
  m_aSections.push_back(REG_SECTION{path, {}});
  // Every key above it exists now; once one is known, so are those above it.
  for (size_t nCut = key.rfind(L'\\'); nCut != std::wstring::npos; nCut = key.rfind(L'\\')) {
    // Example: adding A\B\C records A\B and then A. Adding A\B\D afterwards stops at A\B, which is
    // already known.
    key.resize(nCut);
    if (!m_setAbove.insert(key).second) break;
  }
  return m_aSections.back();
}

bool REG_DOCUMENT::HasKey(const std::wstring& path) const {
  const std::wstring key = FoldCase(path);
  return m_mapSections.contains(key) || m_setAbove.contains(key);
}

REG_LINE* FindValue(REG_SECTION& section, const std::wstring& name) {
  for (REG_LINE& line : section.lines)
    if (line.name && EqualNoCase(*line.name, name)) return &line;
  return nullptr;
}

const REG_LINE* FindValue(const REG_SECTION& section, const std::wstring& name) {
  return FindValue(const_cast<REG_SECTION&>(section), name);
}

std::optional<REG_DOCUMENT> ParseRegFile(const std::string& utf8) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  // Invalid UTF-8 makes the whole file unreadable instead of being replaced.
  const QString decoded = decoder.decode(QByteArray::fromRawData(utf8.data(), static_cast<qsizetype>(utf8.size())));
  if (decoder.hasError()) return std::nullopt;
  const std::wstring whole = decoded.toStdWString();
  std::wstring_view text = whole;
  // A leading byte order mark is skipped before the header check.
  if (!text.empty() && text[0] == 0xFEFF) text.remove_prefix(1);

  const std::optional<std::vector<std::wstring_view>> lines = SplitLines(text);
  // After trimming, the first line must equal the version 5 header exactly; any other header is
  // refused.
  if (!lines || lines->empty() || TrimRight((*lines)[0]) != kHeader) return std::nullopt;

  REG_DOCUMENT document;
  REG_SECTION* pSection = nullptr;
  size_t nSection = 0;
  CValueFinder values;
  for (size_t i = 1; i < lines->size(); ++i) {
    const std::wstring_view raw = (*lines)[i];
    const std::wstring_view line = TrimRight(raw);
    if (!line.empty() && line[0] == L'[') {
      // "[]" and unclosed brackets are refused; "[x]" is the shortest accepted section line.
      if (line.back() != L']' || line.size() < 3) return std::nullopt;
      pSection = &document.AddSection(std::wstring(line.substr(1, line.size() - 2)));
      // The index is taken from the pointer, because AddSection may return a section that already
      // exists earlier in the vector.
      nSection = static_cast<size_t>(pSection - document.Sections().data());
      continue;
    }
    if (!line.empty() && (line[0] == L'"' || line[0] == L'@')) {
      // A value line before any section is refused.
      if (!pSection) return std::nullopt;
      std::optional<REG_LINE> value = ParseValueLine(raw);
      if (!value) return std::nullopt;
      // A value of another type may go on over lines that end with a backslash.
      while (value->type == REG_NONE && TrimRight(value->text).ends_with(L'\\') && i + 1 < lines->size()) {
        // Each continuation line is appended raw after a line break, so the value is written back
        // over the same lines it was read from.
        value->text += L'\n';
        value->text += (*lines)[++i];
      }
      // A name given twice keeps the last value.
      if (REG_LINE* pOld = values.Find(*pSection, nSection, *value->name))
        *pOld = std::move(*value);
      else
        pSection->lines.push_back(std::move(*value));
      // A duplicate replaces the earlier line in place, so the value keeps the first one's
      // position.
      continue;
    }
    // Apart from sections and values, only blank lines and lines starting with ; are allowed;
    // anything else fails the file.
    if (!line.empty() && line[0] != L';') return std::nullopt;
    // Comments and blank lines inside a section stay among its lines in their order. Before the
    // first section, they go to the preamble.
    if (pSection)
      pSection->lines.push_back(REG_LINE{std::nullopt, REG_NONE, std::wstring(raw), 0});
    else
      document.preamble.emplace_back(raw);
  }
  return document;
}

std::string WriteRegFile(const REG_DOCUMENT& document) {
  std::wstring out = std::wstring(kHeader) + L"\n";
  for (const std::wstring& line : document.preamble) {
    out += line;
    out += L'\n';
  }
  for (const REG_SECTION& section : document.Sections()) {
    // Sections are set apart by one blank line, as the registry editor writes them.
    if (!out.ends_with(L"\n\n")) out += L'\n';
    // A preamble or section that already ends in a blank line gets no second one before this
    // section.
    out += L'[';
    out += section.path;
    out += L"]\n";
    for (const REG_LINE& line : section.lines) {
      // Raw lines, including values of other types, are written back exactly as they were read.
      if (!line.name || line.type == REG_NONE) {
        out += line.text;
        out += L'\n';
        continue;
      }
      if (line.name->empty())
        out += L'@';
      else
        AppendQuoted(out, *line.name);
      out += L'=';
      if (line.type == REG_SZ) {
        AppendQuoted(out, line.text);
      } else {
        wchar_t digits[16];
        // Lower-case hex padded to eight digits: 255 is written as dword:000000ff.
        std::swprintf(digits, 16, L"dword:%08x", line.dword);
        out += digits;
      }
      out += L'\n';
    }
  }
  // toStdString encodes the text as UTF-8 and writes no byte order mark.
  return QString::fromStdWString(out).toStdString();
}
