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
