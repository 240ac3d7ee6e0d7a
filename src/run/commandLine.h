// The command line: the options, the screen names of a batch, and the
// decision to colour.
#ifndef FLOCKSCOPE_RUN_COMMAND_LINE_H_
#define FLOCKSCOPE_RUN_COMMAND_LINE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/activity.h"
#include "base/settings.h"

namespace flockscope {

enum class ColorWhen { kAuto, kAlways, kNever };

struct CommandLine {
  std::vector<std::string> names;  // the accounts of a batch; none: the interactive program
  std::optional<ColorWhen> color;  // unset: the mode's default
  // Its source (settings.source): a live one, the menu without NAME and a
  // batch with; or a reader of `path`.
  Settings settings;
  std::filesystem::path path;                  // of the archive or the saved statuses
  std::optional<std::filesystem::path> store;  // the post store (--store), if any
  // Report from the store alone what a run of the live source would, nothing
  // sent.
  bool offline = false;
  // No progress line on standard error (--quiet).
  bool quiet = false;
  // The file the run's document is written to (-o), whole or not at all;
  // unset: standard output.
  std::optional<std::filesystem::path> output;
  // The time zone (--tz) and the period (--since, --until) of the analyses;
  // the period's instants are also in settings.fetch.
  AnalysisSettings analysis;

  // Whether the program runs without menu or prompts: a reader's run, or
  // NAMEs given.
  bool batch() const;
};

struct ParsedCommandLine {
  enum class Action {
    kRun,    // run `command_line`
    kPrint,  // print `text` (help or version) on standard output and exit 0
    // print `text` on standard error and exit with kExitUsage; the values it
    // quotes have their control characters written out (escapeServiceText)
    kUsageError,
  };
  Action action = Action::kRun;
  CommandLine command_line;
  std::string text;
};

// Parses the arguments after the program name, GNU style: "--pages=5" or
// "--pages 5", "-p 5" or "-p5", flags together ("-jp5"), options and names in
// any order, "--" ends the options. A value given with "=" or joined to its
// letter is that text even when empty ("--config=" is the file ""); otherwise
// the value is the next argument, whatever it looks like. Numbers are
// decimal digits only (leading zeros allowed). Before "--" an argument that
// begins with "-" ("-" alone included) is an option, and one that is not
// declared is a usage error; after "--" every argument is a NAME. A NAME that
// leaves an empty screen name (see screenNameOf) is a usage error that gives
// its position among the arguments, 1 for the first. --archive takes no NAME
// and neither it nor --input goes with the options of fetching (--pages,
// --full-text, --wait-on-rate-limit) or with each other. --offline needs
// --store and NAMEs, and goes with neither --archive nor --input. --format
// is text, json or html; --json is --format=json, and the two given with
// different formats are a usage error. The formats other than text, and -o
// (--output), need NAMEs, --archive or --input; "-o -" is standard output. --tz
// takes a zone of the system's database or "UTC", --since and --until a date
// YYYY-MM-DD each; an unknown zone, a malformed date or --since after
// --until is a usage error that names the option.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Whether the output is coloured. `auto` colours a terminal when `no_color`
// (the NO_COLOR variable, null when unset) is unset or empty. Without
// --color a batch is `auto`; the interactive program colours unless NO_COLOR
// is set and not empty.
bool useColor(std::optional<ColorWhen> color, bool batch, bool stdout_is_terminal,
              const char* no_color);

// A NAME argument as the screen name it stands for: white space trimmed as
// from a typed line, then one leading "@" dropped (" @jack " is "jack",
// "@ jack" is " jack").
std::string screenNameOf(std::string_view argument);

}  // namespace flockscope

#endif  // FLOCKSCOPE_RUN_COMMAND_LINE_H_
