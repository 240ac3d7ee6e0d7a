// The `window.<name> = <JSON>` form of an archive's data files, and the JSON
// array such a file holds taken element by element: the file is read a
// buffer at a time and the array cut exactly between its top-level elements
// into pieces of about 256 KiB, each parsed on its own, so that memory stays
// that of one buffer and one piece even for a posts file of a GB.
#ifndef FLOCKSCOPE_SOURCES_ARCHIVE_ARRAY_H_
#define FLOCKSCOPE_SOURCES_ARCHIVE_ARRAY_H_

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sources/archiveFiles.h"

namespace flockscope {

static_assert(kFilePadding >= simdjson::SIMDJSON_PADDING);

// The JSON part of a file in the `window.<name> = ` form: [begin, end) of
// `bytes`, a UTF-8 byte order mark, blanks and one ';' at the end allowed.
std::optional<std::pair<std::size_t, std::size_t>> jsonPart(std::string_view bytes);

// "not valid JSON at byte N (reason)" for the JSON text at [begin, end) of
// `bytes`, which simdjson refused with `error`; N is counted from the
// first byte of `bytes`.
std::string invalidJson(std::string_view bytes, std::size_t begin, std::size_t end,
                        simdjson::error_code error);

// Where the JSON array `text` (blanks, then '[') is cut into pieces of whole
// elements: offsets in `text` of ',' that separate two of its top-level
// elements, the first at least `piece_bytes` past the '[' and each next at
// least `piece_bytes` past the one before. One scan that knows strings, the
// escapes in them and the depth of nesting, so that a ',' inside a string or
// a nested array or object is never taken. It stops cutting at the array's
// closing ']' and at whatever no valid array could hold there (a string
// left open, a closing bracket too many): the pieces of text that is not
// valid JSON may then be wrong, never those of a valid array.
std::vector<std::size_t> pieceCuts(std::string_view text, std::size_t piece_bytes);

// The pieces pieceCuts gives are about this many bytes.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

// The longest element of a data file: 16 MiB (a real post is a few KB).
inline constexpr std::size_t kMaxElementBytes = std::size_t{16} << 20;

// How a data file is read: into one buffer of `buffer_bytes`, reused, cut
// into pieces of about `piece_bytes`; an element longer than the buffer can
// hold makes it grow, up to room for one of `max_element_bytes`, past which
// it is refused.
struct ElementReading {
  std::size_t buffer_bytes = std::size_t{4} << 20;
  std::size_t piece_bytes = kPieceBytes;
  std::size_t max_element_bytes = kMaxElementBytes;
};

// What to do with one element (and its index from 0): nothing, or the
// reason it is refused.
using EachElement = std::function<std::optional<std::string>(simdjson::dom::element, std::size_t)>;

// Calls `each` with every element of the top-level array that the file
// `reader` gives holds, a file in the `window.<name> = ` form, in order:
// read a buffer at a time, the array cut as pieceCuts cuts it (its scan
// carried from one buffer to the next), each piece parsed with `parser` as
// soon as it is whole and the unfinished rest kept for the next read.
// Nothing, or why the file is refused: "not the window.… = form", "not
// valid JSON at byte N (reason)" (found in the piece that holds byte N, N
// counted from the file's first byte), "not a JSON array", "element N:
// <reason of each>" or "element N: refused, larger than 16 MiB" (N from 1);
// the elements of the pieces before may then have been given to `each`.
// When `reader` fails, its failure goes to `read_failure` and the file is
// refused with its message.
std::optional<std::string> forEachElement(simdjson::dom::parser& parser, FileReader& reader,
                                          const EachElement& each,
                                          std::optional<Failure>& read_failure,
                                          const ElementReading& reading = {});

// Where the pieces of a data file's array go, in file order, as they are
// cut: each given once, whole.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  // The piece of `size` bytes at `bytes` (the buffer's, readable for
  // kFilePadding bytes past them), whose first byte, the '[' or the ','
  // before its first element, is the file's byte `offset`: `cut` when its
  // last byte is the ',' after its last element, `only` when it is the
  // array's one piece. Nothing, or why the file is refused (the first
  // refusal in file order of the pieces given so far).
  virtual std::optional<std::string> take(char* bytes, std::size_t size, std::uint64_t offset,
                                          bool cut, bool only) = 0;
  // Once the pieces given are all done with: nothing, or why the file is
  // refused (the first refusal in file order among them).
  virtual std::optional<std::string> finish() = 0;
  // How many elements the pieces given so far hold, once finish has
  // returned nothing.
  virtual std::size_t elements() const = 0;
};

// Parses the piece of `size` bytes at `bytes` (as PieceSink::take gives it)
// with `parser` into `elements`, valid until the parser's next parse: its
// first byte read as '[' and, when `cut`, its last as ']' (the bytes are the
// same after). Nothing, or why the file is refused ("not a JSON array",
// "not valid JSON at byte N (reason)", N counted from the file's first byte).
std::optional<std::string> parsePiece(simdjson::dom::parser& parser, char* bytes, std::size_t size,
                                      std::uint64_t offset, bool cut, bool only,
                                      simdjson::dom::array& elements);

// Reads the file `reader` gives, in the `window.<name> = ` form, and gives
// its array's pieces to `sink` in order, as forEachElement does (the same
// refusals, a piece's own from the sink); `parser` parses a file that holds
// no array, to say why.
std::optional<std::string> readPieces(simdjson::dom::parser& parser, FileReader& reader,
                                      PieceSink& sink, std::optional<Failure>& read_failure,
                                      const ElementReading& reading = {});

// How many times in this process an element reader's buffer grew past
// its first size, for an element longer than it holds: for files of
// elements of a few KB this stays 0.
std::size_t bufferGrowths();

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ARCHIVE_ARRAY_H_
