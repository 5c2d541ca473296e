#pragma once

#include <gtest/gtest.h>

#include <string>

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

}  // namespace satview::test
