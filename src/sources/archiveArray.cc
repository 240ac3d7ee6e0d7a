#include "sources/archiveArray.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The bytes of 64 that matter to the cutting of an array, one bit each.
struct Block {
  std::uint64_t quote = 0, backslash = 0, open = 0, close = 0, comma = 0;
};

// The block of the 64 bytes at `p`.
Block blockAt(const char* p) {
  Block block;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'), comma = _mm_set1_epi8(','),
                lower = _mm_set1_epi8(0x20);
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    // '[' and ']' differ from '{' and '}' in the one bit 0x20 alone.
    __m128i folded = _mm_or_si128(bytes, lower);
    auto mask = [&](__m128i equal) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(equal)))
             << (16 * i);
    };
    block.quote |= mask(_mm_cmpeq_epi8(bytes, quote));
    block.backslash |= mask(_mm_cmpeq_epi8(bytes, backslash));
    block.open |= mask(_mm_cmpeq_epi8(folded, open));
    block.close |= mask(_mm_cmpeq_epi8(folded, close));
    block.comma |= mask(_mm_cmpeq_epi8(bytes, comma));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (p[i]) {
      case '"':
        block.quote |= bit;
        break;
      case '\\':
        block.backslash |= bit;
        break;
      case '{':
      case '[':
        block.open |= bit;
        break;
      case '}':
      case ']':
        block.close |= bit;
        break;
      case ',':
        block.comma |= bit;
        break;
      default:
        break;
    }
  }
#endif
  return block;
}

// Bit i of the result is the parity of bits 0…i of `bits`.
std::uint64_t prefixXor(std::uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

}  // namespace

std::vector<std::size_t> pieceCuts(std::string_view text, std::size_t piece_bytes) {
  std::vector<std::size_t> cuts;
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size && isBlank(data[at])) ++at;
  if (at == size || data[at] != '[') return cuts;
  std::size_t piece = at;  // the '[' or ',' the current piece begins at
  // 64 bytes at a time: the quotes that no backslash escapes open and close
  // strings, and the brackets and commas outside them are counted. Where
  // a block could close the array or hold a comma far enough from the
  // piece's start, its brackets and commas are taken one by one.
  std::uint64_t depth = 0;      // of the brackets open inside the array
  std::uint64_t in_string = 0;  // all ones when the block before ended inside a string
  bool escape_carried = false;  // the block before ended with a backslash that escapes
  char tail[64];
  for (std::size_t base = at + 1; base < size; base += 64) {
    const char* bytes = data + base;
    if (size - base < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, bytes, size - base);
      bytes = tail;
    }
    Block block = blockAt(bytes);
    std::uint64_t escaped = 0;
    // A backslash escapes the byte after it (outside strings, where valid
    // JSON has none, as well).
    std::uint64_t backslashes = block.backslash;
    if (escape_carried) {
      escaped = 1;
      backslashes &= ~std::uint64_t{1};
    }
    escape_carried = false;
    while (backslashes != 0) {
      const int i = std::countr_zero(backslashes);
      backslashes &= backslashes - 1;
      if (i == 63) {
        escape_carried = true;
        break;
      }
      escaped |= std::uint64_t{1} << (i + 1);
      backslashes &= ~(std::uint64_t{1} << (i + 1));
    }
    const std::uint64_t strings = prefixXor(block.quote & ~escaped) ^ in_string;
    in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
    const std::uint64_t opens = block.open & ~strings, closes = block.close & ~strings,
                        commas = block.comma & ~strings;
    const auto closing = static_cast<std::uint64_t>(std::popcount(closes));
    const bool far_enough = base + 63 - piece >= piece_bytes && commas != 0;
    if (closing <= depth && !far_enough) {
      depth = depth + static_cast<std::uint64_t>(std::popcount(opens)) - closing;
      continue;
    }
    for (std::uint64_t events = opens | closes | commas; events != 0; events &= events - 1) {
      const int i = std::countr_zero(events);
      const std::uint64_t bit = std::uint64_t{1} << i;
      if ((opens & bit) != 0) {
        ++depth;
      } else if ((closes & bit) != 0) {
        if (depth == 0) return cuts;  // the array's end, or a bracket too many
        --depth;
      } else if (depth == 0 && base + static_cast<std::size_t>(i) - piece >= piece_bytes) {
        piece = base + static_cast<std::size_t>(i);
        cuts.push_back(piece);
      }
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
