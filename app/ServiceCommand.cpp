/*
 * Prints what the configured tile source offers, or which sources the settings file names.
 * RunServiceCommand checks the arguments, writes the finished text to standard output and turns
 * the exceptions it catches into a line on stderr and status 2. For "info", ServiceInfoText
 * describes a plain source from its settings alone, while a service's document is fetched, parsed
 * by its kind and described. For "list", SourceListText puts the loaded sources through
 * KindAndPlace.
 */
#include "app/ServiceCommand.h"

#include <iostream>

#include "app/ServiceInfo.h"
#include "base/Errors.h"
#include "fetch/stack/ServiceDocumentFetch.h"
#include "services/ServiceUrl.h"
#include "services/TileJson.h"
#include "services/WmsCapabilities.h"
#include "services/WmtsCapabilities.h"
#include "tiles/TileUrlTemplate.h"

namespace satview {
namespace {

// What the messages show of a URL: its query can hold a key.
std::string Shown(const std::string& url) { return url.substr(0, url.find('?')); }

// Has the signature of TDocumentFetch, the plain function pointer through which ServiceInfoText
// reads documents, so another reader can be passed in its place.
std::string FetchFromSettings(const TSettings& settings, const std::string& url, uint64_t maxBytes) {
  return FetchServiceDocument(settings, url, maxBytes);
}

// For sources that ParseServiceUrl does not take as a service. An empty TileUrl means the key
// form, so it is tested before the scheme is asked for.
std::string KnownFormText(const TSettings& settings) {
  std::string text;
  if (settings.TileUrl.empty()) {
    text = "kind: key form, tile server " + RequireTileServerHost(settings) + "\n";
  } else if (TileUrlSchemeOf(settings.TileUrl) == TTileUrlScheme::MBTiles) {
    text = "kind: MBTiles file\n";
  } else if (TileUrlSchemeOf(settings.TileUrl) == TTileUrlScheme::File) {
    text = "kind: tile folder (file:// template)\n";
  } else {
    text = "kind: URL template\n";
  }
  // Fixed text, the same for all four forms; no MBTiles file or folder is opened for it here.
  return text + "zoom range: 0-20 (tile zooms)\ntile size: 256\n";
}

// A source's kind and where its tiles come from, in one phrase.
std::string KindAndPlace(const TSettings& settings) {
  // An empty host is shown as "(not set)", so a list can still be printed for a source that is not
  // fully set up.
  if (settings.TileUrl.empty())
    return "key form, tile server " +
           (settings.TileServerHost.empty() ? "(not set)" : settings.TileServerHost);
  // Services are told apart before the switch, whose cases know only MBTiles files, tile folders
  // and URL templates.
  if (const std::optional<TServiceUrl> service = ParseServiceUrl(settings.TileUrl))
    return std::string(ServiceKindName(service->Kind)) + " " + Shown(service->Url);
  // Without a default, a compiler that checks enum switches can point here when TTileUrlScheme
  // gains a value. Web leaves the switch for the return below it.
  switch (TileUrlSchemeOf(settings.TileUrl)) {
    case TTileUrlScheme::MBTiles:
      return "MBTiles file " + settings.TileUrl;
    case TTileUrlScheme::File:
      return "tile folder " + settings.TileUrl;
    case TTileUrlScheme::Web:
      break;
  }
  return "URL template " + Shown(settings.TileUrl);
}

}  // namespace

std::string SourceListText(const std::vector<TSettings>& sources, const std::string& current) {
  std::string text;
  for (const TSettings& source : sources) {
    // Both markers are two characters wide, which keeps the names in one column. When current
    // matches no source, no line is marked.
    text += (source.Source == current ? "* " : "  ") + source.Source + ": " + KindAndPlace(source) + "\n";
    if (!source.Attribution.empty()) text += "    attribution: " + source.Attribution + "\n";
  }
  return text;
}

std::string ServiceUsage() {
  return "usage: satview [SETTINGS FLAGS] service info\n"
         "       satview [SETTINGS FLAGS] service list\n"
         "  Prints what the configured tile source (TileUrl) offers. For TileUrl=wmts:URL\n"
         "  (a WMTS GetCapabilities document), wms:URL (a WMS service) or tilejson:URL (a\n"
         "  TileJSON document), with http://, https:// or file:///, the document is read and\n"
         "  its layers, styles, formats, tile matrix sets with their zoom ranges, bounds and\n"
         "  attribution are listed; for a URL template, a tile folder, an MBTiles file or the\n"
         "  key form, what is known of it. Exit status 0, or 2 when the document cannot be\n"
         "  read or parsed.\n"
         "  service list names the settings file's [Source NAME] sections, each with its\n"
         "  kind, where its tiles come from and its attribution; * marks the one in use.\n"
         "  satview service --help   print this text\n";
}

std::string ServiceInfoText(const TSettings& settings, TDocumentFetch fetchDocument) {
  const std::optional<TServiceUrl> service = ParseServiceUrl(settings.TileUrl);
  std::string text;
  if (!service) {
    text = KnownFormText(settings);
  } else {
    // One set of limits serves both the fetch, through MaxBytes, and the parser that reads the
    // result.
    const TServiceDocumentLimits limits;
    const bool local = LocalPathOfUrl(service->Url).has_value();
    // Only a WMS on a server needs its URL turned into a capabilities request. A local WMS file is
    // already the document, and WMTS and TileJSON URLs name theirs directly.
    const std::string url =
        service->Kind == TServiceKind::Wms && !local ? WmsCapabilitiesUrl(service->Url) : service->Url;
    std::string document;
    try {
      document = fetchDocument(settings, url, limits.MaxBytes);
    } catch (const EServiceFetch& e) {
      // Rethrown as the same type, so the caller's handler still fits, with the kind and the URL
      // up to its '?' put before the reason.
      throw EServiceFetch("cannot read the " + std::string(ServiceKindName(service->Kind)) + " document " +
                          Shown(url) + ": " + e.what());
    }
    text = "document: " + Shown(url) + "\n";
    switch (service->Kind) {
      case TServiceKind::Wmts:
        text += DescribeWmts(ParseWmtsCapabilities(document, limits));
        break;
      case TServiceKind::Wms:
        text += DescribeWms(ParseWmsCapabilities(document, limits));
        break;
      case TServiceKind::TileJson:
        text += DescribeTileJson(ParseTileJson(document, limits));
        break;
    }
  }
  // Added for services and plain sources alike, and labelled as a setting to keep it apart from
  // what a document says.
  if (!settings.Attribution.empty()) text += "Attribution setting: " + settings.Attribution + "\n";
  return text;
}

int RunServiceCommand(const std::vector<std::string>& args, const TSettingsFlags& flags) {
  // Has to come first, since the tests below read args[0].
  if (args.empty()) {
    std::cerr
        << "satview service: say what to do: satview service info or list\nsee satview service --help\n";
    return 2;
  }
  // Help after an action counts only as the sole further argument: "info --help" prints the usage,
  // while "info x --help" is refused for x.
  if (args[0] == "--help" || args[0] == "-h" ||
      ((args[0] == "info" || args[0] == "list") && args.size() == 2 &&
       (args[1] == "--help" || args[1] == "-h"))) {
    std::cout << ServiceUsage();
    return 0;
  }
  if (args[0] == "list") {
    if (args.size() > 1) {
      std::cerr << "satview service list: unknown argument: " << args[1] << "\nsee satview service --help\n";
      return 2;
    }
    try {
      const std::vector<TSettings> sources = LoadSources(flags, ProcessEnvironment);
      if (sources.empty()) {
        // A settings file without sections is no failure: the source in use is described instead,
        // and the status is 0.
        std::cout << "the settings file has no [Source NAME] sections; the tile source is the "
                  << KindAndPlace(GetSettings()) << "\n";
      } else {
        // The list comes from LoadSources, but the name to mark comes from the settings this run
        // uses.
        std::cout << SourceListText(sources, GetSettings().Source);
      }
      return 0;
    } catch (const ESettingsError& e) {
      std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    } catch (const EServiceUrl& e) {
      std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    }
    // Reached only from the handlers above, as the try block returns 0 when it succeeds.
    return 2;
  }
  if (args[0] != "info") {
    std::cerr << "satview service: unknown action: " << args[0] << "\nsee satview service --help\n";
    return 2;
  }
  if (args.size() > 1) {
    std::cerr << "satview service info: unknown argument: " << args[1] << "\nsee satview service --help\n";
    return 2;
  }
  try {
    // The text is complete before any of it is written, so a failed fetch or parse leaves standard
    // output empty and only stderr has a message.
    std::cout << ServiceInfoText(GetSettings(), FetchFromSettings);
    return 0;
  } catch (const EServiceFetch& e) {
    // Fetch and document errors name the command; the settings and URL errors below carry only the
    // program's name.
    std::cerr << "satview service info: " << ErrorText(e.what()) << "\n";
  } catch (const EServiceDocument& e) {
    std::cerr << "satview service info: " << ErrorText(e.what()) << "\n";
  } catch (const ESettingsError& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
  } catch (const EServiceUrl& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
  }
  return 2;
}

}  // namespace satview
