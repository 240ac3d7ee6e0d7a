// The `window.<name> = <JSON>` form of an archive's data files, and the JSON
// array such a file holds taken element by element: the array is cut exactly
// between its top-level elements into pieces of about 256 KiB, each parsed on
// its own, so that the parser's memory stays that of a piece even for a posts
// file of hundreds of MB.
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

// What to do with one element (and its index from 0): nothing, or the
// reason it is refused.
using EachElement = std::function<std::optional<std::string>(simdjson::dom::element, std::size_t)>;

// Calls `each` with every element of the top-level array that `bytes`, a
// file in the `window.<name> = ` form, holds, in order, parsing it with
// `parser` a piece (pieceCuts with `piece_bytes`) at a time; `bytes` is changed while a piece is
// parsed and restored. Nothing, or why the file is refused: "not the window.… = form", "not valid
// JSON at byte N (reason)", "not a JSON array" or "element N: <reason of each>" (N from 1). A file
// that is not valid JSON is parsed whole, to say where it goes wrong as a whole parse would; the
// elements of the pieces before may then have been given to `each`.
std::optional<std::string> forEachElement(simdjson::dom::parser& parser, FileBytes& bytes,
                                          const EachElement& each,
                                          std::size_t piece_bytes = kPieceBytes);

// How many times in this process a data file was parsed whole because one of
// its pieces was not valid JSON: for valid files this stays 0.
std::size_t wholeFileParses();

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ARCHIVE_ARRAY_H_
