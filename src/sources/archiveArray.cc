#include "sources/archiveArray.h"

#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>

namespace flockscope {
namespace {

using simdjson::dom::element;

std::atomic<std::size_t> whole_file_parses{0};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '.';
}

// Finds where JSON text first goes wrong, without building anything.
struct ErrorFinder {
  using json = nlohmann::json;
  std::optional<std::size_t> position;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) {
    position = at;
    return false;
  }
};

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> jsonPart(std::string_view bytes) {
  std::size_t at = 0;
  if (bytes.starts_with("\xEF\xBB\xBF")) at = 3;
  while (at < bytes.size() && isBlank(bytes[at])) ++at;
  if (bytes.substr(at, 7) != "window.") return std::nullopt;
  at += 7;
  std::size_t name = at;
  while (at < bytes.size() && isNameChar(bytes[at])) ++at;
  if (at == name) return std::nullopt;
  while (at < bytes.size() && isBlank(bytes[at])) ++at;
  if (at == bytes.size() || bytes[at] != '=') return std::nullopt;
  ++at;
  std::size_t end = bytes.size();
  while (end > at && isBlank(bytes[end - 1])) --end;
  if (end > at && bytes[end - 1] == ';') --end;
  return std::pair{at, end};
}

std::string invalidJson(std::string_view bytes, std::size_t begin, std::size_t end,
                        simdjson::error_code error) {
  ErrorFinder finder;
  std::string_view text = bytes.substr(begin, end - begin);
  nlohmann::json::sax_parse(text.begin(), text.end(), &finder);
  std::string where;
  if (finder.position) {
    // The finder counts the bytes it read, the failing one included.
    std::size_t at = begin + (*finder.position > 0 ? *finder.position - 1 : 0);
    where = " at byte " + std::to_string(std::min(at, bytes.size()));
  }
  return "not valid JSON" + where + " (" + simdjson::error_message(error) + ")";
}

std::vector<std::size_t> pieceCuts(std::string_view text, std::size_t piece_bytes) {
  std::vector<std::size_t> cuts;
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size && isBlank(data[at])) ++at;
  if (at == size || data[at] != '[') return cuts;
  std::size_t piece = at;  // the '[' or ',' the current piece begins at
  std::size_t depth = 0;   // of the brackets open inside the array
  for (++at; at < size; ++at) {
    switch (data[at]) {
      case '"': {
        // The string ends at the first '"' after an even run of '\'.
        const std::size_t opening = at;
        for (std::size_t from = at + 1;; from = at + 1) {
          const void* quote = std::memchr(data + from, '"', size - from);
          if (!quote) return cuts;  // left open
          at = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
          std::size_t slashes = 0;
          while (at - slashes - 1 > opening && data[at - slashes - 1] == '\\') ++slashes;
          if (slashes % 2 == 0) break;
        }
        break;
      }
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (depth == 0) return cuts;  // the array's end, or a bracket too many
        --depth;
        break;
      case ',':
        if (depth == 0 && at - piece >= piece_bytes) {
          cuts.push_back(at);
          piece = at;
        }
        break;
      default:
        break;
    }
  }
  return cuts;
}

std::optional<std::string> forEachElement(simdjson::dom::parser& parser, FileBytes& bytes,
                                          const EachElement& each, std::size_t piece_bytes) {
  auto part = jsonPart(bytes);
  if (!part) return "not the window.… = form";
  const std::size_t begin = part->first, end = part->second;
  auto invalid = [&](simdjson::error_code error) { return invalidJson(bytes, begin, end, error); };
  const std::string not_array = "not a JSON array";
  auto visit = [&](simdjson::dom::array elements,
                   std::size_t& index) -> std::optional<std::string> {
    for (element value : elements) {
      if (auto reason = each(value, index)) {
        return "element " + std::to_string(index + 1) + ": " + *reason;
      }
      ++index;
    }
    return std::nullopt;
  };

  std::size_t first = begin;
  while (first < end && isBlank(bytes[first])) ++first;
  if (first == end || bytes[first] != '[') {
    element root;
    simdjson::error_code error = parser.parse(bytes.data() + begin, end - begin, false).get(root);
    if (error) return invalid(error);
    return not_array;
  }
  // Each piece, from the '[' or ',' before it to the ',' after it or the
  // end, is parsed as an array of its own, those two bytes made '[' and ']'.
  // When every piece is a valid array of at least one element, together
  // they are the file's array.
  std::vector<std::size_t> cuts =
      pieceCuts(std::string_view(bytes).substr(begin, end - begin), piece_bytes);
  std::size_t index = 0;
  std::size_t piece = first;
  for (std::size_t next = 0; next <= cuts.size(); ++next) {
    const bool last = next == cuts.size();
    const std::size_t cut = last ? end : begin + cuts[next];
    char opening = bytes[piece], closing = last ? '\0' : bytes[cut];
    bytes[piece] = '[';
    if (!last) bytes[cut] = ']';
    simdjson::dom::array elements;
    simdjson::error_code error =
        parser.parse(bytes.data() + piece, (last ? end : cut + 1) - piece, false)
            .get_array()
            .get(elements);
    bytes[piece] = opening;
    if (!last) bytes[cut] = closing;
    if (cuts.empty() && error)
      return error == simdjson::INCORRECT_TYPE ? not_array : invalid(error);
    if (error || (!cuts.empty() && elements.size() == 0)) break;
    if (auto problem = visit(elements, index)) return problem;
    if (last) return std::nullopt;
    piece = cut;
  }
  // A piece that is not a valid array: the whole array is parsed at once,
  // which says where it goes wrong.
  whole_file_parses.fetch_add(1, std::memory_order_relaxed);
  index = 0;
  simdjson::dom::parser whole_parser;
  simdjson::dom::array elements;
  simdjson::error_code error =
      whole_parser.parse(bytes.data() + begin, end - begin, false).get_array().get(elements);
  if (error) return error == simdjson::INCORRECT_TYPE ? not_array : invalid(error);
  // Not met for pieces cut as pieceCuts cuts them; should it be, the
  // elements already given to `each` are given again.
  return visit(elements, index);
}

std::size_t wholeFileParses() { return whole_file_parses.load(std::memory_order_relaxed); }

}  // namespace flockscope
