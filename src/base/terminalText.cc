#include "base/terminalText.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/ascii.h"

namespace flockscope {
namespace {

bool isC0OrDel(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

bool needsEscape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isC0OrDel(static_cast<unsigned char>(text[i])) || isC1At(text, i)) {
      return true;
    }
  }
  return false;
}

// The code point of the three-byte UTF-8 sequence at `text[i]` when it is
// one of the invisible characters escapeInvisibleText shows, else 0.
char32_t invisibleAt(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size()) return 0;
  const auto b0 = static_cast<unsigned char>(text[i]);
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  const auto b2 = static_cast<unsigned char>(text[i + 2]);
  if ((b0 != 0xe2 && b0 != 0xef) || (b1 & 0xc0u) != 0x80u || (b2 & 0xc0u) != 0x80u) return 0;
  const char32_t c = ((b0 & 0x0fu) << 12) | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
  return isBidiControl(c) || isZeroWidth(c) ? c : 0;
}

}  // namespace

std::optional<Failure> flushOutput(std::ostream& out, std::string_view name) {
  out.flush();
  if (!out.fail()) return std::nullopt;
  // The stream keeps no reason. errno is still that of the failed write(2):
  // once standard output fails, the program makes no other system call
  // before it comes here (no read, no request).
  int error = errno != 0 ? errno : EIO;
  return Failure{Failure::Kind::kSystem,
                 "write " + std::string(name) + ": " + std::strerror(error)};
}

std::string escapeServiceText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (isC0OrDel(c)) {
      out += "\\x";
      appendHex(out, c);
    } else if (isC1At(text, i)) {
      out += "\\u00";
      appendHex(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string escapeInvisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = invisibleAt(text, i);
    if (c == 0) {
      out += text[i];
      continue;
    }
    out += "\\u";
    appendHex(out, static_cast<unsigned char>(c >> 8));
    appendHex(out, static_cast<unsigned char>(c & 0xffu));
    i += 2;
  }
  return out;
}

void writeServiceText(std::ostream& out, std::string_view text) {
  if (needsEscape(text)) {
    out << escapeServiceText(text);
  } else {
    out << text;
  }
}

void printError(std::ostream& err, const Failure& failure) {
  err << "error: ";
  writeServiceText(err, failure.message);
  err << '\n' << std::flush;
}

}  // namespace flockscope
