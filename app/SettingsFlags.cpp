/*
 * Separates the settings flags from the rest of a command line and turns them into the run's
 * installed settings. The flags, the refusal of secrets and the help text are all driven by
 * SettingsTable(), so a row added there shows up in each of them. Arguments pass through
 * ParseSettingsFlags, then LoadSettings merges the sources, then InstallRun puts the result in
 * force. The entry points differ in how they fail: one lets the exception out, one stores its
 * message beside what was already parsed, and one prints that message.
 */
#include "app/SettingsFlags.h"

#include "fetch/stack/TileStack.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace satview {

namespace {

// Matched apart from the table, because it fills flags.SettingsFile and not a value stored under a
// setting's key.
constexpr std::string_view kSettingsFileFlag = "--settings";

// The words as lines of at most 80 columns: the first line starts with
// firstIndent, the others with two blanks.
std::string Wrap(const std::vector<std::string>& words, std::string_view firstIndent) {
  constexpr size_t kWidth = 80;
  std::string text;
  std::string line(firstIndent);
  // The length of the line before its first word. A line longer than this already holds a word,
  // which decides both whether a blank is due and whether the line may be broken.
  size_t indent = line.size();
  for (const std::string& word : words) {
    // The 1 is the blank before the word: 74 columns and a word of 5 make 80 and stay, a word of 6
    // moves down. A word too long for any line gets its own and runs over, without an empty line
    // before it.
    if (line.size() > indent && line.size() + 1 + word.size() > kWidth) {
      text += line + "\n";
      line = "  ";
      indent = line.size();
    }
    if (line.size() > indent) line += ' ';
    line += word;
  }
  return text + line + "\n";
}

}  // namespace

std::vector<std::string> ParseSettingsFlags(const std::vector<std::string>& args, TSettingsFlags& flags) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Cut at the first "=", so "--settings=a=b" has the value "a=b". Without "=" find gives npos
    // and the name is the whole argument.
    std::string_view name = arg.substr(0, arg.find('='));
    const TSettingDef* setting = nullptr;
    bool isSettingsFile = name == kSettingsFileFlag;
    for (const TSettingDef& s : SettingsTable()) {
      // Raised on the name alone, before the value is read, so the message cannot contain the
      // secret.
      if (s.Secret() && name == RefusedFlag(s)) throw SecretFlagError(s);
      if (!s.Secret() && name == s.Flag) setting = &s;
    }
    // After the cache command's word, --source is that command's own option
    // (a URL template or tile server host), as it was before sources had names.
    if (setting && setting->Key == "Source" && !rest.empty() && rest.front() == "cache") setting = nullptr;
    if (!setting && !isSettingsFile) {
      // Kept whole, with any "=VALUE". A value in the next argument is not skipped but examined in
      // its turn.
      rest.push_back(args[i]);
      continue;
    }
    std::string value;
    // "--flag=" is accepted and gives an empty value, unlike a flag with nothing after it.
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else {
      // A next argument that starts with "--" counts as another flag, so such a value needs the
      // "=" form. One with a single dash, such as "-5", is taken.
      if (i + 1 == args.size() || args[i + 1].starts_with("--")) {
        const std::string flag(name);
        throw ESettingsError(flag + " needs a value: " + flag + " VALUE or " + flag + "=VALUE");
      }
      // Moves the loop's own index, so the value is not read again as an argument.
      value = args[++i];
    }
    // Past the check above, setting is not null unless this is the settings file flag.
    if (isSettingsFile)
      flags.SettingsFile = std::move(value);
    else
      flags.Values[std::string(setting->Key)] = std::move(value);
  }
  return rest;
}

std::vector<std::string> ConfigureSettings(const std::vector<std::string>& args) {
  TSettingsFlags flags;
  std::vector<std::string> rest = ParseSettingsFlags(args, flags);
  // Loading comes first: when it raises, nothing has been installed.
  satview::InstallRun(LoadSettings(flags, ProcessEnvironment));
  return rest;
}

std::string SettingsUsage() {
  struct TLine {
    std::string Flag;
    std::string Help;
  };
  std::vector<TLine> lines{
      {std::string(kSettingsFileFlag) + " FILE", "read the settings from FILE instead of the default file"}};
  for (const TSettingDef& s : SettingsTable()) {
    // Secrets are left out of the flags only; their environment names are still listed below.
    if (s.Secret()) continue;
    std::string help(s.Help);
    if (!s.Default.empty()) help += " (default " + std::string(s.Default) + ")";
    lines.push_back({std::string(s.Flag) + " " + std::string(s.ValueName), help});
  }
  // The widest flag sets the help column, two blanks after it. Being the maximum, it also keeps
  // the unsigned subtraction below from wrapping.
  size_t width = 0;
  for (const TLine& line : lines) width = std::max(width, line.Flag.size());

  std::string text = "Settings flags:\n";
  for (const TLine& line : lines)
    text += "  " + line.Flag + std::string(width + 2 - line.Flag.size(), ' ') + line.Help + "\n";
  text +=
      "  Each flag also takes the form --flag=VALUE. The proxy password and HttpHeaders\n"
      "  are never taken from the command line.\n"
      "\n"
      "Environment (overrides the settings file; the flags override both):\n";

  std::vector<std::string> words;
  for (const TSettingDef& s : SettingsTable()) words.push_back(std::string(s.EnvName) + ",");
  // Drops the comma after the last name; needs a table with at least one row.
  words.back().pop_back();
  text += Wrap(words, "  ") + "\n";
  words = {"Settings",
           "file:",
           "$XDG_CONFIG_HOME/satview/satview.conf,",
           "or",
           "$HOME/.config/satview/satview.conf",
           "when",
           "XDG_CONFIG_HOME",
           "is",
           "not",
           "set;",
           "lines",
           "Name=Value",
           "with",
           "the",
           "names"};
  const std::span<const TSettingDef> table = SettingsTable();
  // Three keys come out as "A, B and C": the last but one has no comma and is followed by "and".
  // Adding 2 to i avoids a wrap below zero for a short table.
  for (size_t i = 0; i < table.size(); ++i) {
    std::string key(table[i].Key);
    if (i + 2 < table.size()) key += ",";
    words.push_back(key);
    if (i + 2 == table.size()) words.push_back("and");
  }
  for (const char* word : {"(keep", "the", "file", "at", "mode", "600)."}) words.push_back(word);
  return text + Wrap(words, "");
}

TStartSettings TryConfigureSettings(const std::vector<std::string>& args) {
  TStartSettings start;
  try {
    // Stored at once, so Rest and Flags survive when the load on the next line raises. If the
    // split itself raises, Rest stays without a value.
    start.Rest = ParseSettingsFlags(args, start.Flags);
    satview::InstallRun(LoadSettings(start.Flags, ProcessEnvironment));
  } catch (const ESettingsError& error) {
    start.Error = error.what();
  } catch (const ELocalSourceError& error) {
    // The run's stack opens the settings' MBTiles file: one that cannot be
    // used ends the run before anything is fetched or written.
    start.Error = ErrorText(error.what());
  }
  return start;
}

std::optional<std::vector<std::string>> ConfigureSettingsAtStart(const std::vector<std::string>& args) {
  TStartSettings start = TryConfigureSettings(args);
  if (start.Error) {
    std::fprintf(stderr, "satview: %s\n", start.Error->c_str());
    return std::nullopt;
  }
  // Has a value here, since a failed split would have set Error.
  return std::move(start.Rest);
}

}  // namespace satview
