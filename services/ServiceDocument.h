#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Errors.h"
#include "tiles/TileGeometry.h"

namespace satview {

// A service document that cannot be used: unreadable, too large, or with a
// field that is absent or odd. The message names the document and the field.
class EServiceDocument : public Exception {
 public:
  using Exception::Exception;
};

// Bounds every document parser keeps to, whatever the document says. A
// caller may lower or raise them; the defaults hold the capabilities of a
// large national service with room to spare.
struct TServiceDocumentLimits {
  size_t MaxBytes = 16u << 20;
  size_t MaxLayers = 5000;
  size_t MaxMatrixSets = 500;
  size_t MaxMatricesPerSet = 64;
  size_t MaxListEntries = 500;  // formats, styles, values, templates, CRSs of one element
  size_t MaxTextBytes = 64u << 10;
  int MaxDepth = 64;  // nesting of elements, arrays and objects
};

// Raises EServiceDocument "<document>: <what>".
[[noreturn]] void FailDocument(std::string_view document, std::string_view what);

// Checks bounds read from a document (degrees, WGS 84): finite, within the
// globe, south not above north; field names them in the message.
TGeoRect CheckedBounds(std::string_view document, std::string_view field, double west, double south,
                       double east, double north);

// A decimal number as the documents write them ("-20037508.342789244",
// "5.59082264028717E8"); nullopt for anything else, blanks around it allowed.
std::optional<double> ParseDocumentNumber(std::string_view text);

// An integer in [min, max]; nullopt otherwise.
std::optional<long long> ParseDocumentInteger(std::string_view text, long long min, long long max);

// text with every byte but the unreserved characters of URLs (letters,
// digits, - . _ ~) and those in keep written as %XX.
std::string PercentEncoded(std::string_view text, std::string_view keep);

// url ready for one more query parameter: with ? when it has no query yet,
// with & when its query does not end in one already.
std::string QueryStart(std::string url);

// The names quoted and joined with ", " as the messages list what a document
// offers; "none" for no names.
std::string QuotedList(const std::vector<std::string>& names);

// Shortest text that reads back as the same double ("1", "-20037508.342789244").
std::string FormatDocumentNumber(double value);

}  // namespace satview
