#include "sources/archiveArray.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/readProgress.h"
#include "records/jsonReading.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace flockscope {
namespace {

using simdjson::dom::element;

std::atomic<std::size_t> buffer_growths{0};

// Whether `c` may be part of the <name> of `window.<name> = `.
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

// The `window.<name> = ` beginning of a data file, read from the bytes that
// `byteAt(i)` gives (nullopt past the last it can give): the offset of the
// first byte after '=', or nullopt when they do not begin so. A UTF-8 byte
// order mark and blanks may come first, and blanks before '='.
template <class ByteAt>
std::optional<std::size_t> windowFormStart(ByteAt&& byteAt) {
  auto is = [&](std::size_t at, char c) {
    std::optional<char> byte = byteAt(at);
    return byte && *byte == c;
  };
  std::size_t at = is(0, '\xEF') && is(1, '\xBB') && is(2, '\xBF') ? 3 : 0;
  auto passOver = [&](bool (*kind)(char)) {
    for (std::optional<char> byte; (byte = byteAt(at)) && kind(*byte);) ++at;
  };
  passOver(isJsonBlank);
  for (char c : std::string_view("window.")) {
    if (!is(at, c)) return std::nullopt;
    ++at;
  }
  const std::size_t name = at;
  passOver(isNameChar);
  if (at == name) return std::nullopt;
  passOver(isJsonBlank);
  if (!is(at, '=')) return std::nullopt;
  return at + 1;
}

// The end of the JSON part of `bytes`, a whole data file whose JSON part
// begins at `from`: its blanks at the end and then one ';' left out.
std::size_t windowFormEnd(std::string_view bytes, std::size_t from) {
  std::size_t end = bytes.size();
  while (end > from && isJsonBlank(bytes[end - 1])) --end;
  if (end > from && bytes[end - 1] == ';') --end;
  return end;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> jsonPart(std::string_view bytes) {
  std::optional<std::size_t> begin = windowFormStart([bytes](std::size_t at) {
    return at < bytes.size() ? std::optional<char>(bytes[at]) : std::nullopt;
  });
  if (!begin) return std::nullopt;
  return std::pair{*begin, windowFormEnd(bytes, *begin)};
}

namespace {

// Where the JSON text `text` first goes wrong, counted from its first byte.
std::optional<std::size_t> errorPosition(std::string_view text) {
  ErrorFinder finder;
  nlohmann::json::sax_parse(text.begin(), text.end(), &finder);
  if (!finder.position) return std::nullopt;
  // The finder counts the bytes it read, the failing one included.
  return *finder.position > 0 ? *finder.position - 1 : 0;
}

std::string invalidAt(std::optional<std::size_t> at, simdjson::error_code error) {
  std::string where = at ? " at byte " + std::to_string(*at) : "";
  return "not valid JSON" + where + " (" + simdjson::error_message(error) + ")";
}

}  // namespace

std::string invalidJson(std::string_view bytes, std::size_t begin, std::size_t end,
                        simdjson::error_code error) {
  std::optional<std::size_t> at = errorPosition(bytes.substr(begin, end - begin));
  if (at) at = std::min(begin + *at, bytes.size());
  return invalidAt(at, error);
}

namespace {

// The bytes of 64 that matter to the cutting of an array, one bit each.
struct Block {
  std::uint64_t quote = 0, backslash = 0, open = 0, close = 0, comma = 0;
};

// The block of the 64 bytes at `p`.
[[gnu::always_inline]] inline Block blockAt(const char* p) {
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
[[gnu::always_inline]] inline std::uint64_t prefixXor(std::uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

}  // namespace

namespace {

// The scan of an array, carried from one block of 64 bytes to the next.
struct Scan {
  std::uint64_t depth = 0;      // of the brackets open inside the array
  std::uint64_t in_string = 0;  // all ones when the block before ended inside a string
  bool escape_carried = false;  // the block before ended with a backslash that escapes
};

// Scans the 64 bytes at `bytes`, which stand at offset `base`: the quotes
// that no backslash escapes open and close strings, and the brackets and
// commas outside them are counted. Where the block could close the array
// or hold a comma far enough from `piece`, its brackets and commas are
// taken one by one: each ',' between top-level elements at least
// `piece_bytes` past `piece` becomes `piece` and goes to `cuts`. True, with
// `closed` its offset, at the bracket that closes the array (or one too many).
[[gnu::always_inline]] inline bool scanBlock(Scan& scan, const char* bytes, std::size_t base,
                                             std::size_t& piece, std::size_t piece_bytes,
                                             std::vector<std::size_t>& cuts, std::size_t& closed) {
  Block block = blockAt(bytes);
  std::uint64_t escaped = 0;
  // A backslash escapes the byte after it (outside strings, where valid
  // JSON has none, as well).
  std::uint64_t backslashes = block.backslash;
  if (scan.escape_carried) {
    escaped = 1;
    backslashes &= ~std::uint64_t{1};
  }
  scan.escape_carried = false;
  while (backslashes != 0) {
    const int i = std::countr_zero(backslashes);
    backslashes &= backslashes - 1;
    if (i == 63) {
      scan.escape_carried = true;
      break;
    }
    escaped |= std::uint64_t{1} << (i + 1);
    backslashes &= ~(std::uint64_t{1} << (i + 1));
  }
  const std::uint64_t strings = prefixXor(block.quote & ~escaped) ^ scan.in_string;
  scan.in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
  const std::uint64_t opens = block.open & ~strings, closes = block.close & ~strings,
                      commas = block.comma & ~strings;
  const auto closing = static_cast<std::uint64_t>(std::popcount(closes));
  const bool far_enough = base + 63 - piece >= piece_bytes && commas != 0;
  if (closing <= scan.depth && !far_enough) {
    scan.depth = scan.depth + static_cast<std::uint64_t>(std::popcount(opens)) - closing;
    return false;
  }
  for (std::uint64_t events = opens | closes | commas; events != 0; events &= events - 1) {
    const int i = std::countr_zero(events);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((opens & bit) != 0) {
      ++scan.depth;
    } else if ((closes & bit) != 0) {
      if (scan.depth == 0) {
        closed = base + static_cast<std::size_t>(i);
        return true;
      }
      --scan.depth;
    } else if (scan.depth == 0 && base + static_cast<std::size_t>(i) - piece >= piece_bytes) {
      piece = base + static_cast<std::size_t>(i);
      cuts.push_back(piece);
    }
  }
  return false;
}

// Scans [from, to) of `data` a block at a time, the last block short when
// `to - from` is not a multiple of 64 (read as if blanks followed).
[[gnu::always_inline]] inline bool scanBlocks(Scan& scan, const char* data, std::size_t from,
                                              std::size_t to, std::size_t& piece,
                                              std::size_t piece_bytes,
                                              std::vector<std::size_t>& cuts, std::size_t& closed) {
  char tail[64];
  for (std::size_t base = from; base < to; base += 64) {
    const char* bytes = data + base;
    if (to - base < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, bytes, to - base);
      bytes = tail;
    }
    if (scanBlock(scan, bytes, base, piece, piece_bytes, cuts, closed)) return true;
  }
  return false;
}

#if defined(__x86_64__)
// scanBlocks with the processor's own count of bits.
[[gnu::target("popcnt")]] bool scanBlocksCounting(Scan& scan, const char* data, std::size_t from,
                                                  std::size_t to, std::size_t& piece,
                                                  std::size_t piece_bytes,
                                                  std::vector<std::size_t>& cuts,
                                                  std::size_t& closed) {
  return scanBlocks(scan, data, from, to, piece, piece_bytes, cuts, closed);
}
#endif

// scanBlocks, with the processor's count of bits where it has one.
bool scanRange(Scan& scan, const char* data, std::size_t from, std::size_t to, std::size_t& piece,
               std::size_t piece_bytes, std::vector<std::size_t>& cuts, std::size_t& closed) {
#if defined(__x86_64__)
  static const bool counts = __builtin_cpu_supports("popcnt");
  if (counts) return scanBlocksCounting(scan, data, from, to, piece, piece_bytes, cuts, closed);
#endif
  return scanBlocks(scan, data, from, to, piece, piece_bytes, cuts, closed);
}

}  // namespace

std::vector<std::size_t> pieceCuts(std::string_view text, std::size_t piece_bytes) {
  std::vector<std::size_t> cuts;
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size && isJsonBlank(data[at])) ++at;
  if (at == size || data[at] != '[') return cuts;
  std::size_t piece = at;  // the '[' or ',' the current piece begins at
  Scan scan;
  std::size_t closed = 0;
  scanRange(scan, data, at + 1, size, piece, piece_bytes, cuts, closed);
  return cuts;
}

namespace {

// The reading of one data file into its buffer, a piece at a time.
class ElementReader {
 public:
  ElementReader(simdjson::dom::parser& parser, FileReader& reader, PieceSink& sink,
                std::optional<Failure>& read_failure, const ElementReading& reading)
      : parser_(parser),
        reader_(reader),
        sink_(sink),
        read_failure_(read_failure),
        reading_(reading),
        most_(reading.piece_bytes + reading.max_element_bytes + 128),
        capacity_(std::min(std::max<std::size_t>(reading.buffer_bytes, 128), most_)),
        buffer_(new char[capacity_ + kFilePadding]) {}

  // Reads the file to its end, or to why it is refused.
  std::optional<std::string> run();

 private:
  // The byte at `at` of the buffer, read into it as far as needed; nullopt
  // at the file's end or when it cannot be read.
  std::optional<char> byteAt(std::size_t at);
  // Why the file, whose JSON part begins at `begin`, is refused when that is
  // no array: not valid JSON, or not an array.
  std::optional<std::string> refuseNonArray(std::size_t begin);
  // Reads the array whose '[' is at `at`, a piece at a time: nothing, or why
  // the file is refused. `after` is then where the bytes after its closing
  // ']' begin, or stays nullopt when the file ends before it.
  std::optional<std::string> readArray(std::size_t at, std::optional<std::size_t>& after);
  // Reads what follows the array, from `after`: blanks, one ';' and blanks,
  // to the end; nothing, or why the file is refused.
  std::optional<std::string> readAfterArray(std::size_t after);
  // Reads more after what the buffer holds, first moving the bytes from
  // `keep` on to its start (and growing it when they fill it): false at
  // the file's end or when it cannot be read (`problem` then says why).
  bool more(std::size_t keep);
  // Gives [piece, end) of the buffer to the sink.
  std::optional<std::string> give(std::size_t piece, std::size_t end, bool cut, bool only) {
    return sink_.take(buffer_.get() + piece, end - piece, offsetOf(piece), cut, only);
  }
  // Why the file is refused when its reading stops before the array's end:
  // a piece given before it first, then the read's failure, else an
  // element too long.
  std::optional<std::string> stopped(std::size_t piece);
  std::uint64_t offsetOf(std::size_t at) const { return start_ + at; }
  std::string tooLong(std::size_t piece);

  simdjson::dom::parser& parser_;
  FileReader& reader_;
  PieceSink& sink_;
  std::optional<Failure>& read_failure_;
  const ElementReading& reading_;
  const std::size_t most_;  // the largest buffer
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::uint64_t start_ = 0;  // the file's offset of the buffer's first byte
  bool ended_ = false;
  std::optional<std::string> problem_;
  std::vector<std::size_t> cuts_;
};

bool ElementReader::more(std::size_t keep) {
  if (ended_) return false;
  if (keep > 0) {
    std::memmove(buffer_.get(), buffer_.get() + keep, filled_ - keep);
    filled_ -= keep;
    start_ += keep;
  }
  if (filled_ == capacity_) {
    if (capacity_ == most_) return false;
    std::size_t grown = std::min(most_, capacity_ * 2);
    std::unique_ptr<char[]> larger(new char[grown + kFilePadding]);
    std::memcpy(larger.get(), buffer_.get(), filled_);
    buffer_ = std::move(larger);
    capacity_ = grown;
    buffer_growths.fetch_add(1, std::memory_order_relaxed);
  }
  Result<std::size_t> n = reader_.read(buffer_.get() + filled_, capacity_ - filled_);
  if (!n) {
    read_failure_ = n.error();
    problem_ = n.error().message;
    return false;
  }
  if (*n == 0) {
    ended_ = true;
    return false;
  }
  filled_ += *n;
  tellRead(*n, 0);
  return true;
}

std::string ElementReader::tooLong(std::size_t piece) {
  // The elements of the piece before the one too long.
  char* data = buffer_.get();
  const char opening = data[piece];
  data[piece] = '[';
  std::size_t before =
      pieceCuts(std::string_view(data + piece, filled_ - piece), 0).size() + sink_.elements();
  data[piece] = opening;
  return "element " + std::to_string(before + 1) + ": refused, larger than " +
         limitText(reading_.max_element_bytes);
}

std::optional<char> ElementReader::byteAt(std::size_t at) {
  while (filled_ <= at) {
    if (problem_ || !more(0)) return std::nullopt;
  }
  return buffer_[at];
}

std::optional<std::string> ElementReader::run() {
  // Until the array's '[' nothing is moved, so that offsets in the buffer
  // are the file's.
  std::optional<std::size_t> begin = windowFormStart([this](std::size_t at) { return byteAt(at); });
  if (problem_) return problem_;
  if (!begin) return "not the window.… = form";
  std::size_t at = *begin;
  for (std::optional<char> byte; (byte = byteAt(at)) && isJsonBlank(*byte);) ++at;
  if (problem_) return problem_;
  if (byteAt(at) != '[') return refuseNonArray(*begin);
  std::optional<std::size_t> after;
  if (auto problem = readArray(at, after)) return problem;
  if (!after) return std::nullopt;
  return readAfterArray(*after);
}

std::optional<std::string> ElementReader::refuseNonArray(std::size_t begin) {
  // Read whole (within the buffer's room) to say why.
  while (more(0)) {
  }
  if (problem_) return problem_;
  if (!ended_) return "not a JSON array";
  const std::string_view bytes(buffer_.get(), filled_);
  const std::size_t end = windowFormEnd(bytes, begin);
  simdjson::dom::element root;
  simdjson::error_code error = parser_.parse(buffer_.get() + begin, end - begin, false).get(root);
  if (error) return invalidJson(bytes, begin, end, error);
  return "not a JSON array";
}

std::optional<std::string> ElementReader::readArray(std::size_t at,
                                                    std::optional<std::size_t>& after) {
  std::size_t piece = at;  // the '[' or ',' the current piece begins at
  std::size_t scanned = at + 1;
  bool first = true;
  Scan scan;
  while (true) {
    // Whole blocks, and the last short one at the file's end.
    std::size_t to = ended_ ? filled_ : scanned + (filled_ - scanned) / 64 * 64;
    cuts_.clear();
    std::size_t closed = 0;
    std::size_t from_piece = piece;
    bool done =
        scanRange(scan, buffer_.get(), scanned, to, piece, reading_.piece_bytes, cuts_, closed);
    scanned = done ? closed + 1 : std::max(scanned, to);
    for (std::size_t cut : cuts_) {
      if (auto problem = give(from_piece, cut + 1, true, false)) return problem;
      from_piece = cut;
      first = false;
    }
    if (done) {
      after = scanned;
      if (auto problem = give(piece, closed + 1, false, first)) return problem;
      return sink_.finish();
    }
    if (ended_) {
      // The array is never closed: its last piece says where it goes wrong.
      std::size_t end = windowFormEnd(std::string_view(buffer_.get(), filled_), piece);
      if (auto problem = give(piece, end, false, first)) return problem;
      return sink_.finish();
    }
    // The bytes from the piece on move to the buffer's start.
    const std::size_t moved = piece;
    const bool read_more = more(moved);
    scanned -= moved;
    piece = 0;
    if (!read_more && (problem_ || !ended_)) return stopped(0);
  }
}

std::optional<std::string> ElementReader::stopped(std::size_t piece) {
  if (auto problem = sink_.finish()) {
    read_failure_.reset();
    return problem;
  }
  if (problem_) return problem_;
  return tooLong(piece);
}

std::optional<std::string> ElementReader::readAfterArray(std::size_t after) {
  bool semicolon = false;
  std::optional<std::uint64_t> semicolon_at;
  while (true) {
    if (after == filled_) {
      std::size_t moved = filled_;
      if (!more(moved)) break;
      after = 0;
      continue;
    }
    char c = buffer_[after];
    if (isJsonBlank(c)) {
      ++after;
    } else if (c == ';' && !semicolon) {
      semicolon = true;
      semicolon_at = offsetOf(after);
      ++after;
    } else {
      std::uint64_t wrong = semicolon_at ? *semicolon_at : offsetOf(after);
      return invalidAt(static_cast<std::size_t>(wrong), simdjson::TAPE_ERROR);
    }
  }
  if (problem_) return problem_;
  return std::nullopt;
}

}  // namespace

namespace {

// Gives the elements of each piece to `each` as soon as it is given,
// parsed in place.
class EachElementSink : public PieceSink {
 public:
  EachElementSink(simdjson::dom::parser& parser, const EachElement& each)
      : parser_(parser), each_(each) {}

  std::optional<std::string> take(char* bytes, std::size_t size, std::uint64_t offset, bool cut,
                                  bool only) override {
    simdjson::dom::array elements;
    if (auto refused = parsePiece(parser_, bytes, size, offset, cut, only, elements)) {
      return refused;
    }
    for (simdjson::dom::element value : elements) {
      if (auto reason = each_(value, index_)) {
        return "element " + std::to_string(index_ + 1) + ": " + *reason;
      }
      ++index_;
    }
    return std::nullopt;
  }
  std::optional<std::string> finish() override { return std::nullopt; }
  std::size_t elements() const override { return index_; }

 private:
  simdjson::dom::parser& parser_;
  const EachElement& each_;
  std::size_t index_ = 0;  // of the next element
};

}  // namespace

std::optional<std::string> parsePiece(simdjson::dom::parser& parser, char* bytes, std::size_t size,
                                      std::uint64_t offset, bool cut, bool only,
                                      simdjson::dom::array& elements) {
  const char opening = bytes[0], closing = bytes[size - 1];
  bytes[0] = '[';
  if (cut) bytes[size - 1] = ']';
  simdjson::error_code error = parser.parse(bytes, size, false).get_array().get(elements);
  std::optional<std::string> refused;
  if (error == simdjson::INCORRECT_TYPE) {
    refused = "not a JSON array";
  } else if (error) {
    std::optional<std::size_t> at = errorPosition(std::string_view(bytes, size));
    std::optional<std::size_t> where;
    if (at) where = static_cast<std::size_t>(offset + std::min(*at, size));
    refused = invalidAt(where, error);
  } else if (elements.size() == 0 && !only) {
    // "[,", ",," or ",]": no element where one must be.
    std::size_t at = 1;
    while (at < size && isJsonBlank(bytes[at])) ++at;
    refused = invalidAt(static_cast<std::size_t>(offset + at), simdjson::TAPE_ERROR);
  }
  bytes[0] = opening;
  if (cut) bytes[size - 1] = closing;
  return refused;
}

std::optional<std::string> readPieces(simdjson::dom::parser& parser, FileReader& reader,
                                      PieceSink& sink, std::optional<Failure>& read_failure,
                                      const ElementReading& reading) {
  return ElementReader(parser, reader, sink, read_failure, reading).run();
}

std::optional<std::string> forEachElement(simdjson::dom::parser& parser, FileReader& reader,
                                          const EachElement& each,
                                          std::optional<Failure>& read_failure,
                                          const ElementReading& reading) {
  EachElementSink sink(parser, each);
  return readPieces(parser, reader, sink, read_failure, reading);
}

std::size_t bufferGrowths() { return buffer_growths.load(std::memory_order_relaxed); }

}  // namespace flockscope
