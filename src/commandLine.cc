/*
 * Turns the arguments into settings, or into an action with text to print, and settles two further
 * questions: whether output is coloured and which screen name an argument means. Parsing binds
 * options to variables, and some of these are copied into the result only once parsing has
 * succeeded. Names are stored as typed; screenNameOf strips them separately.
 */
#include "commandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "lineReader.h"

namespace flockscope {

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  CommandLine& line = parsed.command_line;
  CLI::App app(
      "Profiles the recent public activity of Twitter accounts: word and hashtag\n"
      "frequencies, weekday and hour charts, posting clients. Without NAME it runs\n"
      "the interactive menu; with one or more NAMEs it analyses each and exits.",
      "flockscope");
  // As GNU tools do, a value option given twice takes the last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("-V,--version", "flockscope " FLOCKSCOPE_VERSION,
                       "Print the version and exit");
  app.add_option("NAME", line.names, "Screen names to analyse, in order (a leading @ is dropped)");
  bool json = false;
  app.add_flag("-j,--json", json, "Write one JSON object per account per line (needs NAME)");
  app.add_option("-p,--pages", line.settings.fetch.pages, "Pages of 200 statuses to fetch (1-16)")
      ->check(CLI::Range(1, 16))
      ->default_val(kPageLimit);
  std::string config = line.settings.config.string();
  app.add_option("-c,--config", config, "Credentials file")->default_val(config);
  app.add_flag("--full-text", line.settings.fetch.full_text,
               "Ask for and analyse the untruncated texts (tweet_mode=extended)");
  std::string color;
  app.add_option("--color", color, "Colour the output: always, never or auto")
      ->check(CLI::IsMember({"always", "never", "auto"}));
  app.add_flag("--wait-on-rate-limit", line.settings.fetch.wait_on_rate_limit,
               "When rate-limited, wait for the limit to reset and ask again once");
  app.footer(
      "Exit status: 0 success; 1 a batch exchange failed, or an output error; 2 usage error;\n"
      "3 the menu's option 0. NO_COLOR set and not empty turns colour off.");

  // CLI11 takes its argument vector last first and consumes it from the back, so the order is
  // turned round.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // Help and version requests arrive here as exceptions too; their exit status of 0 separates
    // them from real usage errors.
    std::ostringstream out, err;
    int status = app.exit(error, out, err);
    parsed.action =
        status == 0 ? ParsedCommandLine::Action::kPrint : ParsedCommandLine::Action::kUsageError;
    parsed.text = status == 0 ? out.str() : err.str();
    return parsed;
  }
  if (json && line.names.empty()) {
    parsed.action = ParsedCommandLine::Action::kUsageError;
    parsed.text = "--json needs at least one NAME\nRun with --help for more information.\n";
    return parsed;
  }
  line.settings.config = config;
  line.settings.format = json ? Format::kJson : Format::kText;
  // Without --color the string is empty and line.color stays as it was, which lets useColor tell a
  // default from an explicit choice.
  if (color == "always") line.color = ColorWhen::kAlways;
  if (color == "never") line.color = ColorWhen::kNever;
  if (color == "auto") line.color = ColorWhen::kAuto;
  return parsed;
}

// With no choice given, a batch decides by the terminal, while the menu is coloured even into a
// pipe unless NO_COLOR is set.
bool useColor(std::optional<ColorWhen> color, bool batch, bool stdout_is_terminal,
              const char* no_color) {
  bool no_color_set = no_color != nullptr && no_color[0] != '\0';
  ColorWhen when = color.value_or(batch ? ColorWhen::kAuto : ColorWhen::kAlways);
  switch (when) {
    case ColorWhen::kAlways:
      // An explicit always outranks NO_COLOR; the menu's default does not.
      return color.has_value() || !no_color_set;
    case ColorWhen::kNever:
      return false;
    case ColorWhen::kAuto:
      break;
  }
  return stdout_is_terminal && !no_color_set;
}

// Only one @ goes, and before the trimming: "@@bob" gives "@bob".
std::string screenNameOf(std::string_view argument) {
  if (argument.starts_with('@')) argument.remove_prefix(1);
  return std::string(trimWhiteSpace(argument));
}

}  // namespace flockscope
