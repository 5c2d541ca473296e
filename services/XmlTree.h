#pragma once

// The libxml2 reading that the capabilities parsers share. Internal to this
// folder: its users include libxml2's headers through it.

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/ServiceDocument.h"

namespace satview {

struct TXmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using TXmlDocOwner = std::unique_ptr<xmlDoc, TXmlDocFree>;

// Parses text as one XML document named document in the messages. The
// parser never reaches the network, loads no DTD or external entity and
// substitutes no entity; a document over limits.MaxBytes, nested deeper than
// limits.MaxDepth or not well formed raises EServiceDocument.
TXmlDocOwner ParseXmlDocument(std::string_view text, std::string_view document,
                              const TServiceDocumentLimits& limits);

// Element names are compared without their namespace: the services put the
// same elements in the default namespace, in ows:, or in none.
bool IsElement(const xmlNode* node, std::string_view localName);

// The element children of parent named localName, in document order.
std::vector<const xmlNode*> ChildElements(const xmlNode* parent, std::string_view localName);

// The first such child; null when there is none.
const xmlNode* FirstChild(const xmlNode* parent, std::string_view localName);

// The text directly inside node (text and CDATA children, entity references
// left out), blanks trimmed; raises when it is longer than limits allow.
std::string TextOf(const xmlNode* node, std::string_view document, const TServiceDocumentLimits& limits);

// The text of the first child named localName; empty when it is absent.
std::string ChildText(const xmlNode* parent, std::string_view localName, std::string_view document,
                      const TServiceDocumentLimits& limits);

// The attribute's value whatever its namespace (href of xlink:href); empty
// when it is absent.
std::string AttributeOf(const xmlNode* node, std::string_view localName);

}  // namespace satview
