#pragma once

#include <gtest/gtest.h>

#include <string>

#include "services/ServiceDocument.h"
#include "tests/support/TestFiles.h"

namespace satview::test {

// A document kept under tests/services/data.
inline std::string ServiceDocument(const std::string& name) {
  return ReadBytes(std::string(SERVICES_TEST_DATA) + "/" + name);
}

// text with every from replaced by to; fails the test when from is absent, so
// that a document derived from a real one cannot silently equal it.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "not in the document: " << from;
  for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

// A document derived from a real one by one replacement, and the error it
// must give.
struct TEditedDocument {
  const char* Name;
  std::string From;
  std::string To;
  std::string Message;
};

// Expects parse() to raise EServiceDocument with a message that starts with
// document's name and holds part.
template <class Parse>
void ExpectDocumentError(Parse parse, const std::string& document, const std::string& part) {
  try {
    parse();
    ADD_FAILURE() << "no error";
  } catch (const EServiceDocument& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind(document + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

}  // namespace satview::test
