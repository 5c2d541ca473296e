/*
 * Builds the run's TSettings from several sources and publishes one current copy for the whole
 * process. LoadSettings applies the settings file, then the environment, then the command line
 * flags, so a later source overwrites an earlier one, and a value meets the same check whichever
 * source gave it. A refused value raises ESettingsError with its source in front: path:line,
 * variable or flag. ConfigureSettings parses, loads and installs in one go. It has to run before
 * the first GetSettings, which otherwise installs settings made without flags.
 */
#include "UnitGMaps/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/FileDescriptor.h"
#include "platform/Text.h"

namespace {

constexpr const char* kKnownKeys =
    "TileServerHost, ProxyServer, ProxyPort, ProxyUsername, ProxyPassword";

// A settings file is a handful of short lines; the cap keeps a mistaken
// --settings /dev/zero from reading for ever.
constexpr size_t kMaxFileSize = 1 << 20;

[[noreturn]] void Fail(std::string_view source, const std::string& what) {
  throw ESettingsError(std::string(source) + ": " + what);
}

// The settings file's blanks around keys and values.
std::string_view TrimBlanks(std::string_view s) { return TrimChars(s, " \t\r"); }

// Only a key that looks like a name is shown back: anything else may be part
// of a password written with the wrong separator.
bool IsPlainKey(std::string_view key) {
  // A line such as "=abc" has an empty key, which is not plain, so its error lists only the known
  // settings.
  if (key.empty() || key.size() > 64) return false;
  for (char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

int CheckPort(std::string_view source, const std::string& value) {
  std::optional<int> port = ParsePort(value);
  if (!port) Fail(source, "ProxyPort must be a number from 1 to 65535, got " + QuoteForMessage(value));
  return *port;
}

// Host values go unescaped into the request line and the Host header.
void CheckHostChars(std::string_view source, std::string_view key, std::string_view value) {
  // Bytes are read as unsigned char so that those of a non-ASCII name stay at 128 or above instead
  // of turning negative where char is signed. A colon passes here, because CheckTileServerHost
  // needs it to find the port.
  for (unsigned char c : value) {
    std::string what;
    if (c == ' ')
      what = "a blank";
    else if (IsControlChar(c))
      what = "a control character";
    else if (c == '/' || c == '?' || c == '#' || c == '@')
      what = std::string("'") + static_cast<char>(c) + "'";
    else
      continue;
    // user:password@host is a common way to write proxy credentials: the value
    // is not shown back, it may hold a password.
    if (c == '@')
      Fail(source, std::string(key) +
                       " must not contain '@': it is a bare host name; the proxy's user name and "
                       "password go in ProxyUsername and ProxyPassword");
    Fail(source, std::string(key) + " must not contain " + what +
                     ": it is a bare host name that goes as written into the request line "
                     "and the Host header; got " + QuoteForMessage(value));
  }
}

std::string CheckProxyServer(std::string_view source, const std::string& value) {
  CheckHostChars(source, "ProxyServer", value);
  return value;
}

// Splits the value only to check its parts and returns it whole, port included. For "[::1]:8080"
// the bracket closes at index 4, so host becomes "[::1]", rest ":8080" and port "8080".
std::string CheckTileServerHost(std::string_view source, const std::string& value) {
  CheckHostChars(source, "TileServerHost", value);
  // Empty is accepted and overwrites what an earlier source gave; RequireTileServerHost raises
  // later if a host is then needed.
  if (value.empty()) return value;
  std::string_view host = value;
  std::optional<std::string_view> port;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1)
      Fail(source, "TileServerHost has an unclosed or empty '[' address, got " + QuoteForMessage(value));
    std::string_view rest = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        Fail(source, "TileServerHost must be host or host:port, got " + QuoteForMessage(value));
      port = rest.substr(1);
    }
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    // The port must be taken first, since the next line cuts host off at the colon.
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    // A bare "::1" splits at its first colon and leaves ":1" as the port; the second colon shows
    // that it is an address without brackets.
    if (port->find(':') != std::string_view::npos)
      Fail(source,
           "TileServerHost must be host or host:port (an IPv6 address goes in brackets), got " +
               QuoteForMessage(value));
  }
  // Reached by a value such as ":80". A bracketed host cannot be empty here, as it keeps its
  // brackets.
  if (host.empty()) Fail(source, "TileServerHost has no host name before the port, got " + QuoteForMessage(value));
  if (port && !ParsePort(*port))
    Fail(source, "TileServerHost port must be a number from 1 to 65535, got " + QuoteForMessage(value));
  return value;
}

std::string CheckUsername(std::string_view source, const std::string& value) {
  if (HasControlChar(value))
    Fail(source, "ProxyUsername must not contain control characters such as CR or LF");
  return value;
}

// The value is never part of the message.
std::string CheckPassword(std::string_view source, const std::string& value) {
  if (HasControlChar(value))
    Fail(source, "ProxyPassword must not contain control characters such as CR or LF");
  return value;
}


// Reads the file; nullopt when it is optional and does not exist.
std::optional<std::string> ReadSettingsFile(const std::string& path, bool required,
                                            mode_t& mode) {
  // O_NOCTTY keeps a terminal device named as the settings file from becoming the controlling
  // terminal, and O_CLOEXEC keeps the descriptor out of programs started by exec.
  TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) {
    int err = errno;
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
    // Other errors, such as a refused permission, are raised even for the optional file, so that
    // existing settings are not silently ignored.
    if (!required && (err == ENOENT || err == ENOTDIR)) return std::nullopt;
    Fail(path, std::string("cannot read settings file: ") + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0)
    Fail(path, std::string("cannot read settings file: ") + std::strerror(errno));
  // Opening a directory for reading succeeds, so it has to be caught here to get a clear message.
  if (S_ISDIR(st.st_mode)) Fail(path, "cannot read settings file: it is a directory");
  // The mode is taken from the descriptor that is read, so the check and the
  // content belong to the same file.
  mode = st.st_mode;
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(path, std::string("cannot read settings file: ") + std::strerror(errno));
    }
    if (n == 0) break;
    // The bytes really read are counted, not st_size, which says nothing useful for a device. The
    // test comes before the append, so content never exceeds the cap; a file of exactly 1 MiB
    // still passes.
    if (content.size() + static_cast<size_t>(n) > kMaxFileSize)
      Fail(path, "settings file is larger than 1 MiB");
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

// A key given twice keeps its last value, though both lines are checked. An error part way leaves
// settings partly filled; LoadSettings passes a local object, which the exception discards.
void ApplyFile(const std::string& path, bool required, TSettings& settings) {
  mode_t mode = 0;
  std::optional<std::string> content = ReadSettingsFile(path, required, mode);
  if (!content) return;
  bool holdsPassword = false;
  std::string_view rest = *content;
  int lineNumber = 0;
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    // The last line may lack a newline. npos + 1 would wrap to 0, remove nothing and loop for
    // ever, so the whole rest is removed in that case.
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    // Blank and comment lines count too, so the number in a message matches the line in an editor.
    ++lineNumber;
    line = TrimBlanks(line);
    // A '#' starts a comment only as the first character after the blanks; later in a line it
    // belongs to the key or value.
    if (line.empty() || line.front() == '#') continue;
    std::string source = path + ":" + std::to_string(lineNumber);
    // Only the first '=' separates, so "ProxyPassword=a=b" gives the value "a=b".
    size_t eq = line.find('=');
    // The line itself is not shown: it may be a password that lost its key.
    if (eq == std::string_view::npos) Fail(source, "expected a Key=value line");
    std::string_view key = TrimBlanks(line.substr(0, eq));
    std::string value(TrimBlanks(line.substr(eq + 1)));
    if (key == "TileServerHost") {
      settings.TileServerHost = CheckTileServerHost(source, value);
    } else if (key == "ProxyServer") {
      settings.ProxyServer = CheckProxyServer(source, value);
    } else if (key == "ProxyPort") {
      settings.ProxyPort = CheckPort(source, value);
    } else if (key == "ProxyUsername") {
      settings.ProxyUsername = CheckUsername(source, value);
    } else if (key == "ProxyPassword") {
      settings.ProxyPassword = CheckPassword(source, value);
      holdsPassword = true;
    } else if (IsPlainKey(key)) {
      Fail(source, "unknown setting " + QuoteForMessage(key) + "; the settings are " + kKnownKeys);
    } else {
      Fail(source, std::string("unknown setting; the settings are ") + kKnownKeys);
    }
  }
  // Checked after the loop because the password may stand on any line. Any permission bit for
  // group or others counts: 0640 & 077 is 040 and fails, 0600 gives 0 and passes. An empty
  // ProxyPassword line triggers the check as well.
  if (holdsPassword && (mode & 077) != 0)
    Fail(path, "holds ProxyPassword but can be read by others; run: chmod 600 " + path);
}

bool IsAbsoluteDir(const std::optional<std::string>& dir) { return dir && !dir->empty() && dir->front() == '/'; }

}  // namespace

// An unset variable gives nullopt, but one set to nothing gives an empty string, which
// LoadSettings treats as given: an empty SATVIEW_PROXY_SERVER clears the file's proxy.
std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// Only the folder names are looked at, not whether the file exists, so an absolute XDG_CONFIG_HOME
// rules out HOME even when it holds no settings. An empty result means that no file is read.
std::string DefaultSettingsPath(const TEnvLookup& env) {
  // A relative XDG_CONFIG_HOME is to be ignored, as if it were not set.
  if (std::optional<std::string> xdg = env("XDG_CONFIG_HOME"); IsAbsoluteDir(xdg))
    return *xdg + "/satview/satview.conf";
  if (std::optional<std::string> home = env("HOME"); IsAbsoluteDir(home))
    return *home + "/.config/satview/satview.conf";
  return {};
}

TSettings LoadSettings(const TSettingsFlags& flags, const TEnvLookup& env) {
  TSettings settings;
  // A file named by flag replaces the default one instead of adding to it, and must exist.
  if (flags.SettingsFile) {
    ApplyFile(*flags.SettingsFile, true, settings);
  } else if (std::string path = DefaultSettingsPath(env); !path.empty()) {
    ApplyFile(path, false, settings);
  }

  if (auto v = env("SATVIEW_TILE_SERVER_HOST"))
    settings.TileServerHost = CheckTileServerHost("SATVIEW_TILE_SERVER_HOST", *v);
  if (auto v = env("SATVIEW_PROXY_SERVER"))
    settings.ProxyServer = CheckProxyServer("SATVIEW_PROXY_SERVER", *v);
  if (auto v = env("SATVIEW_PROXY_PORT")) settings.ProxyPort = CheckPort("SATVIEW_PROXY_PORT", *v);
  if (auto v = env("SATVIEW_PROXY_USERNAME"))
    settings.ProxyUsername = CheckUsername("SATVIEW_PROXY_USERNAME", *v);
  if (auto v = env("SATVIEW_PROXY_PASSWORD"))
    settings.ProxyPassword = CheckPassword("SATVIEW_PROXY_PASSWORD", *v);

  // Flags come last and so win. None carries a password, so ProxyPassword stays as the file or the
  // environment left it.
  if (flags.TileServerHost)
    settings.TileServerHost = CheckTileServerHost("--tile-server-host", *flags.TileServerHost);
  if (flags.ProxyServer) settings.ProxyServer = CheckProxyServer("--proxy-server", *flags.ProxyServer);
  if (flags.ProxyPort) settings.ProxyPort = CheckPort("--proxy-port", *flags.ProxyPort);
  if (flags.ProxyUsername)
    settings.ProxyUsername = CheckUsername("--proxy-username", *flags.ProxyUsername);
  return settings;
}

// Fills flags and returns the arguments it does not know, in their order, for the caller to
// interpret.
std::vector<std::string> ParseSettingsFlags(const std::vector<std::string>& args,
                                            TSettingsFlags& flags) {
  struct TFlag {
    std::string_view Name;
    std::optional<std::string> TSettingsFlags::*Member;
  };
  // A new row makes a flag parse, but it takes effect only once LoadSettings applies its member
  // too.
  static constexpr TFlag kFlags[] = {
      {"--settings", &TSettingsFlags::SettingsFile},
      {"--tile-server-host", &TSettingsFlags::TileServerHost},
      {"--proxy-server", &TSettingsFlags::ProxyServer},
      {"--proxy-port", &TSettingsFlags::ProxyPort},
      {"--proxy-username", &TSettingsFlags::ProxyUsername},
  };
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Without '=' find gives npos and name is the whole argument. "--proxy-port=8080" gives a name
    // of 12 characters out of 17, so the value starts at index 13.
    std::string_view name = arg.substr(0, arg.find('='));
    // Tested ahead of the table so that both the "=VALUE" and the separate form stop here, instead
    // of passing into rest as unknown.
    if (name == "--proxy-password")
      throw ESettingsError(
          "--proxy-password is not accepted: a command line can be seen by every user of the "
          "machine; the password is taken only from the settings file (ProxyPassword, mode 600) "
          "or from SATVIEW_PROXY_PASSWORD");
    const TFlag* flag = nullptr;
    for (const TFlag& f : kFlags)
      if (f.Name == name) flag = &f;
    if (!flag) {
      rest.push_back(args[i]);
      continue;
    }
    std::string value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else {
      // A following argument that begins with "--" is taken as the next flag, not as the value;
      // such a value can still be given with '='.
      if (i + 1 == args.size() || args[i + 1].starts_with("--"))
        throw ESettingsError(std::string(flag->Name) + " needs a value: " +
                             std::string(flag->Name) + " VALUE or " + std::string(flag->Name) +
                             "=VALUE");
      // Stepping i past the value keeps it out of rest.
      value = args[++i];
    }
    // A flag given twice keeps its last value.
    flags.*(flag->Member) = std::move(value);
  }
  return rest;
}

// The result refers into settings, so it must not outlive the object passed in.
const std::string& RequireTileServerHost(const TSettings& settings) {
  if (settings.TileServerHost.empty())
    throw ESettingsError(
        "TileServerHost is not set: put TileServerHost=HOST in the settings file, set "
        "SATVIEW_TILE_SERVER_HOST or pass --tile-server-host HOST");
  return settings.TileServerHost;
}

namespace {

std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Every installed TSettings is kept to the end of the run, so a reference
// handed out by GetSettings never dangles and never changes underneath.
std::list<TSettings>& KeptSettings() {
  // A list, because push_back leaves its elements where they are; a growing vector would move them
  // and break references already handed out.
  static std::list<TSettings> kept;
  return kept;
}

std::atomic<const TSettings*> g_current{nullptr};

// The caller must hold SettingsMutex, which guards the list. The pointer is stored only after the
// element is complete, and the release store pairs with the acquire loads in GetSettings, so a
// reader without the lock sees a finished object.
const TSettings& Keep(TSettings settings) {
  KeptSettings().push_back(std::move(settings));
  const TSettings* current = &KeptSettings().back();
  g_current.store(current, std::memory_order_release);
  return *current;
}

}  // namespace

const TSettings& GetSettings() {
  if (const TSettings* current = g_current.load(std::memory_order_acquire)) return *current;
  std::lock_guard lock(SettingsMutex());
  // Another thread may have installed settings while this one waited for the lock; without this
  // second look, a load without flags would replace them.
  if (const TSettings* current = g_current.load(std::memory_order_acquire)) return *current;
  // If loading raises, nothing is kept and the next call tries again.
  return Keep(LoadSettings(TSettingsFlags{}, ProcessEnvironment));
}

// Later GetSettings calls see the new settings, while references obtained earlier keep showing the
// old ones.
void InstallSettings(const TSettings& settings) {
  std::lock_guard lock(SettingsMutex());
  Keep(settings);
}

std::vector<std::string> ConfigureSettings(const std::vector<std::string>& args) {
  TSettingsFlags flags;
  std::vector<std::string> rest = ParseSettingsFlags(args, flags);
  // Installing comes last, so an error in the flags or a source leaves the current settings as
  // they were.
  InstallSettings(LoadSettings(flags, ProcessEnvironment));
  return rest;
}
