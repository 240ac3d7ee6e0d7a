#include "base/terminalText.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace flockscope {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isC0OrDel(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

// True when text[i] starts the UTF-8 form of a C1 code point.
bool startsC1(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

bool needsEscape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isC0OrDel(static_cast<unsigned char>(text[i])) || startsC1(text, i)) {
      return true;
    }
  }
  return false;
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
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else if (startsC1(text, i)) {
      unsigned char cp = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xf];
    } else {
      out += static_cast<char>(c);
    }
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
