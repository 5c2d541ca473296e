#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowPreflight.h"

using namespace satview;

namespace {

TEST(NoDisplayReason, NamesTheMissingDisplayOnly) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool windowPossible;
  } rows[] = {
      {"nothing set", {}, false},
      {"empty DISPLAY", {{"DISPLAY", ""}}, false},
      {"X display", {{"DISPLAY", ":0"}}, true},
      {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {"offscreen platform", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {"offscreen with options", {{"QT_QPA_PLATFORM", "offscreen:size=800x600"}}, true},
      {"xcb without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, false},
      {"xcb with DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
      {"wayland without WAYLAND_DISPLAY", {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, false},
      {"wayland-egl with WAYLAND_DISPLAY",
       {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "w"}},
       true},
      {"empty platform falls back to DISPLAY", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":0"}}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TEnvLookup env = [&row](const std::string& name) -> std::optional<std::string> {
      const auto it = row.env.find(name);
      if (it == row.env.end()) return std::nullopt;
      return it->second;
    };
    const std::optional<std::string> reason = NoDisplayReason(env);
    EXPECT_EQ(!reason.has_value(), row.windowPossible) << reason.value_or("");
    if (reason) {
      EXPECT_EQ(reason->rfind("no display", 0), 0u) << *reason;
    }
  }
}

TEST(FirstUnknownWindowArgument, LeavesTheToolkitsOwnOptions) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> unknown;
  } rows[] = {
      {{}, std::nullopt},
      {{"-platform", "offscreen"}, "offscreen"},
      {{"-reverse"}, std::nullopt},
      {{"--frobnicate"}, "--frobnicate"},
      {{"-style=fusion", "extra"}, "extra"},
      {{"-"}, "-"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FirstUnknownWindowArgument(row.args), row.unknown);
  }
}

}  // namespace
