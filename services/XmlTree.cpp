/*
 * Turns the text of a service document into a libxml2 tree once its size, form and nesting have
 * passed the limits, then reads element text and attributes out of it by local name.
 * ParseXmlDocument comes first and hands the tree to its caller; the node pointers the lookups
 * return are borrowed from that tree and die with its owner. Lookups accept null and answer with
 * null or an empty result, so they can be chained through absent elements.
 */
#include "services/XmlTree.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>

#include "base/Text.h"

namespace satview {
namespace {

struct TXmlContextFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// The view points into the tree and copies nothing; a null name or content reads as empty.
std::string_view NameOf(const xmlChar* name) {
  return name ? std::string_view(reinterpret_cast<const char*>(name)) : std::string_view();
}

// Counts element levels below node, but gives up once the count passes limit, so recursion stays
// bounded however deep the input is. With MaxDepth 3, root/a/b yields 2 and passes as 1 + 2; one
// more level yields 4 and is refused.
int DepthBelow(const xmlNode* node, int limit) {
  int deepest = 0;
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (limit <= 1) return limit + 1;
    deepest = std::max(deepest, 1 + DepthBelow(child, limit - 1));
    if (deepest > limit) return deepest;
  }
  return deepest;
}

}  // namespace

TXmlDocOwner ParseXmlDocument(std::string_view text, std::string_view document,
                              const TServiceDocumentLimits& limits) {
  // The parser takes the length as an int, so the INT_MAX test keeps the cast below from
  // truncating whatever MaxBytes is.
  if (text.size() > limits.MaxBytes || text.size() > size_t{INT_MAX})
    FailDocument(document, "the document is " + SizeForMessage(text.size()) + ", more than the " +
                               SizeForMessage(limits.MaxBytes) + " taken");
  if (Trim(text).empty()) FailDocument(document, "the document is empty");
  xmlInitParser();
  std::unique_ptr<xmlParserCtxt, TXmlContextFree> context(xmlNewParserCtxt());
  if (!context) FailDocument(document, "out of memory for the XML parser");
  // No XML_PARSE_NOENT (entities stay references, never expanded), no
  // XML_PARSE_DTDLOAD or XML_PARSE_DTDATTR (the DOCTYPE that WMS 1.1.1
  // documents name is never read) and no XML_PARSE_HUGE (libxml2 keeps its
  // own bounds on names and entity amplification).
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  TXmlDocOwner doc(xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr,
                                     nullptr, options));
  if (!doc || !context->wellFormed) {
    // The error belongs to the context, so its message is copied while the context still lives.
    // libxml2 ends messages with a newline, hence the Trim.
    const xmlError* error = xmlCtxtGetLastError(context.get());
    std::string why = "is not well-formed XML";
    if (error && error->message) {
      why += " (line " + std::to_string(error->line) + ": " + std::string(Trim(error->message)) + ")";
    }
    FailDocument(document, "the document " + why);
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) FailDocument(document, "the document has no root element");
  // The 1 counts the root itself, which DepthBelow leaves out.
  if (1 + DepthBelow(root, limits.MaxDepth) > limits.MaxDepth)
    FailDocument(document, "elements are nested deeper than " + std::to_string(limits.MaxDepth) + " levels");
  return doc;
}

bool IsElement(const xmlNode* node, std::string_view localName) {
  return node && node->type == XML_ELEMENT_NODE && NameOf(node->name) == localName;
}

std::vector<const xmlNode*> ChildElements(const xmlNode* parent, std::string_view localName) {
  std::vector<const xmlNode*> found;
  if (!parent) return found;
  for (const xmlNode* child = parent->children; child; child = child->next)
    if (IsElement(child, localName)) found.push_back(child);
  return found;
}

const xmlNode* FirstChild(const xmlNode* parent, std::string_view localName) {
  if (!parent) return nullptr;
  for (const xmlNode* child = parent->children; child; child = child->next)
    if (IsElement(child, localName)) return child;
  return nullptr;
}

// Text inside child elements is not gathered: x<b>y</b>z gives xz.
std::string TextOf(const xmlNode* node, std::string_view document, const TServiceDocumentLimits& limits) {
  std::string text;
  if (!node) return text;
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) continue;
    const std::string_view piece = NameOf(child->content);
    // Compares with the room left instead of adding sizes, which cannot wrap: with a limit of 10
    // and 7 bytes held, a piece of 4 raises. Blanks count here, as trimming comes last.
    if (piece.size() > limits.MaxTextBytes - std::min(text.size(), limits.MaxTextBytes))
      FailDocument(document, std::string("the text of ") + std::string(NameOf(node->name)) +
                                 " is longer than " + SizeForMessage(limits.MaxTextBytes));
    text += piece;
  }
  return std::string(Trim(text));
}

// An absent child and an empty one both give an empty string.
std::string ChildText(const xmlNode* parent, std::string_view localName, std::string_view document,
                      const TServiceDocumentLimits& limits) {
  return TextOf(FirstChild(parent, localName), document, limits);
}

std::string AttributeOf(const xmlNode* node, std::string_view localName) {
  if (!node || node->type != XML_ELEMENT_NODE) return {};
  for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
    // When two namespaces share a local name, the first attribute in the list wins.
    if (NameOf(attribute->name) != localName) continue;
    std::string value;
    // A value may be split into several nodes around entity references; those are skipped and the
    // text pieces joined.
    for (const xmlNode* child = attribute->children; child; child = child->next)
      if (child->type == XML_TEXT_NODE) value += NameOf(child->content);
    return value;
  }
  return {};
}

}  // namespace satview
