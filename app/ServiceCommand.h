#pragma once

#include <string>
#include <vector>

#include "settings/Settings.h"

namespace satview {

// The usage text of "satview service".
std::string ServiceUsage();

// What the configured tile source offers, as "satview service info" prints
// it. For wmts:, wms: and tilejson: sources the document is read through
// fetchDocument (url, largest size in bytes) and described; for the other
// forms what is known of them. Raises EServiceFetch, EServiceDocument or
// ESettingsError with the reason.
using TDocumentFetch = std::string (*)(const TSettings& settings, const std::string& url, uint64_t maxBytes);
std::string ServiceInfoText(const TSettings& settings, TDocumentFetch fetchDocument);

// The settings file's sources, one line each, as "satview service list"
// prints them: the name (marked * for the one the run uses), the kind and
// where its tiles come from, and its attribution.
std::string SourceListText(const std::vector<TSettings>& sources, const std::string& current);

// "satview service ARGS...": args are those after "service" (settings flags
// taken out, Flags what they said). Returns the exit status: 0, or 2 with the
// reason on stderr.
int RunServiceCommand(const std::vector<std::string>& args, const TSettingsFlags& Flags = {});

}  // namespace satview
