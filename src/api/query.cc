/*
 * Turns a timeline query into named parameters and parameters into a query string. The parameters
 * stay unescaped until they are written out, so the same list can serve both buildQueryString and
 * the signing, which escape a blank differently.
 */
#include "api/query.h"

#include "base/ascii.h"

namespace flockscope {

Parameters queryParameters(const TimelineQuery& query) {
  Parameters parameters;
  // A field left at zero, empty or false adds no parameter at all.
  if (query.count != 0) parameters.emplace_back("count", std::to_string(query.count));
  if (query.max_id != 0) parameters.emplace_back("max_id", std::to_string(query.max_id));
  if (!query.screen_name.empty()) parameters.emplace_back("screen_name", query.screen_name);
  if (query.since_id != 0) parameters.emplace_back("since_id", std::to_string(query.since_id));
  if (query.full_text) parameters.emplace_back("tweet_mode", "extended");
  return parameters;
}

namespace {

// The two escapings differ only in how a blank is written.
std::string escape(std::string_view text, bool blank_as_plus) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so that a byte of a multi-byte UTF-8 character is passed on as 128 to 255, not as
    // a negative number; each such byte is escaped by itself.
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      appendPercentEncoded(out, c);
    }
  }
  return out;
}

}  // namespace

// "a b+c" becomes "a+b%2Bc" here and "a%20b%2Bc" in percentEncode.
std::string formEscape(std::string_view text) { return escape(text, true); }

std::string percentEncode(std::string_view text) { return escape(text, false); }

std::string buildQueryString(const Parameters& parameters) {
  std::string out;
  for (const auto& [name, value] : parameters) {
    if (!out.empty()) out += '&';
    out += formEscape(name);
    out += '=';
    out += formEscape(value);
  }
  return out;
}

}  // namespace flockscope
