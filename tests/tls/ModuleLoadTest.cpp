#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/InstalledFiles.h"
#include "platform/TlsModule.h"
#include "tests/support/Processes.h"

namespace {

using satview::LoadModuleSymbol;
using satview::TModuleSymbol;

// What the programs load on use (OpenSSL, the TIFF stack) comes through one
// loader; each way it can fail is a reason that names what was tried. The
// first candidate is relative to the test program's folder and never exists.
TEST(ModuleLoad, FindsTheSymbolOrSaysWhatWentWrong) {
  satview::test::TempDir dir;
  const std::string notElf = (dir.Path() / "text.so").string();
  std::ofstream(notElf) << "not a shared object\n";
  const std::string module = SATVIEW_TLS_MODULE_PATH;
  const std::string nowhere = "no/such/folder/m.so";

  const TModuleSymbol loaded = LoadModuleSymbol("TLS", "m.so", nowhere, module, satview::tls::kOpenTlsModuleSymbol);
  EXPECT_NE(loaded.Address, nullptr) << loaded.Failure;
  EXPECT_EQ(loaded.Failure, "");

  const TModuleSymbol lacking = LoadModuleSymbol("TIFF", "m.so", nowhere, module, "no_such_entry_point");
  EXPECT_EQ(lacking.Address, nullptr);
  EXPECT_EQ(lacking.Failure, module + " is not a TIFF module");

  const TModuleSymbol missing = LoadModuleSymbol("TLS", "m.so", nowhere, (dir.Path() / "m.so").string(), "x");
  EXPECT_EQ(missing.Address, nullptr);
  EXPECT_EQ(missing.Failure, "the TLS module m.so is not installed");

  const TModuleSymbol broken = LoadModuleSymbol("TLS", "m.so", nowhere, notElf, "x");
  EXPECT_EQ(broken.Address, nullptr);
  EXPECT_NE(broken.Failure.find(notElf), std::string::npos) << broken.Failure;
}

}  // namespace
