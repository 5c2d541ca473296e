#include "cache/CacheSource.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace satview;

namespace {

bool IsSafeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// SLUG-HHHHHHHHHHHHHHHH.mbtiles: the slug starts with a letter or digit and
// holds only [A-Za-z0-9._-]; sixteen lower-case hexadecimal digits.
bool IsSafeName(const std::string& name) {
  const std::string suffix = ".mbtiles";
  if (name.size() < 1 + 1 + 16 + suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const std::string hash = stem.substr(stem.size() - 16);
  const std::string slug = stem.substr(0, stem.size() - 17);
  if (stem[stem.size() - 17] != '-' || slug.empty() || !IsSafeChar(slug[0]) || slug[0] == '.' ||
      slug[0] == '_' || slug[0] == '-')
    return false;
  for (char c : slug)
    if (!IsSafeChar(c)) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

TEST(CacheSourceKeyTest, DropsUserInfoAndNothingElse) {
  struct Case {
    const char* name;
    std::string source;
    std::string key;
  };
  const Case cases[] = {
      {"template without user-info", "https://tiles.example.com/{z}/{x}/{y}.png",
       "https://tiles.example.com/{z}/{x}/{y}.png"},
      {"user and password", "http://user:s3cret@tiles.example.com/{z}/{x}/{y}.png",
       "http://tiles.example.com/{z}/{x}/{y}.png"},
      {"user only", "http://user@tiles.example.com:8080/{q}", "http://tiles.example.com:8080/{q}"},
      {"unescaped @ in the password", "http://user:p@ss@tiles.example.com/{z}",
       "http://tiles.example.com/{z}"},
      {"empty user-info", "http://@tiles.example.com/{z}", "http://tiles.example.com/{z}"},
      {"@ in the path stays", "https://tiles.example.com/tiles@2x/{z}/{x}/{y}.png",
       "https://tiles.example.com/tiles@2x/{z}/{x}/{y}.png"},
      {"@ in the query stays", "http://tiles.example.com?who=a@b&t={q}",
       "http://tiles.example.com?who=a@b&t={q}"},
      {"@ in the fragment stays", "http://tiles.example.com#a@b", "http://tiles.example.com#a@b"},
      {"host form with user-info", "user:pw@127.0.0.1:8080", "127.0.0.1:8080"},
      {"IPv6 host", "http://u:p@[::1]:8080/{z}", "http://[::1]:8080/{z}"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CacheSourceKey(c.source), c.key);
  }
}

TEST(CacheSourceKeyTest, BuiltInFormOfAHost) {
  EXPECT_EQ(CacheSourceKeyForHost("127.0.0.1:8080"), "http://127.0.0.1:8080/kh?n=404&v=9&t={q}");
  EXPECT_EQ(CacheSourceKeyForHost("kh.example.com"), "http://kh.example.com/kh?n=404&v=9&t={q}");
  EXPECT_EQ(CacheSourceKeyForHost("u:pw@kh.example.com"), "http://kh.example.com/kh?n=404&v=9&t={q}");
}

// The names must never change: a new name would orphan every cache already
// on disk.
TEST(CacheFileNameTest, IsStable) {
  EXPECT_EQ(CacheFileName("http://127.0.0.1:8080/kh?n=404&v=9&t={q}"),
            "127.0.0.1_8080_kh_n_404_v_9_t_q-2fa3acb463b08a6a.mbtiles");
  EXPECT_EQ(CacheFileName("https://tiles.example.com/{z}/{x}/{y}.png"),
            "tiles.example.com_z_x_y_.png-e0ccd12f29132eef.mbtiles");
}

TEST(CacheFileNameTest, IsSafeForAnySource) {
  struct Case {
    const char* name;
    std::string source;
  };
  const Case cases[] = {
      {"ordinary template", "https://tiles.example.com/{z}/{x}/{y}.png"},
      {"built-in form", "http://127.0.0.1:8080/kh?n=404&v=9&t={q}"},
      {"empty", ""},
      {"parent folders", "../../../../etc/passwd"},
      {"parent folders after a scheme", "http://../../x"},
      {"only dots", "...."},
      {"only a dot", "."},
      {"a slash", "/"},
      {"absolute path", "/home/user/.bashrc"},
      {"NUL", std::string("a\0b", 3)},
      {"only NUL", std::string(1, '\0')},
      {"control characters", "http://h/\r\n\t\x1b[31m"},
      {"non-ASCII bytes", "http://h\xc3\xa9t\xc3\xa9.example/\xff\xfe"},
      {"very long", "http://h/" + std::string(100000, 'a')},
      {"very long of unsafe characters", std::string(100000, '/')},
      {"shell characters", "http://h/$(rm -rf ~);`x`|&<>*?'\""},
      {"leading dash", "-rf"},
      {"leading underscore and dot", "_.hidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = CacheFileName(c.source);
    EXPECT_TRUE(IsSafeName(name)) << name;
    EXPECT_LT(name.size(), 100u);
    EXPECT_EQ(CacheFileName(c.source), name);
  }
}

TEST(CacheFileNameTest, DistinctSourcesGetDistinctNames) {
  // Sources that look the same once made safe, or once cut short.
  const std::string longPrefix = "http://h/" + std::string(200, 'a');
  const std::string sources[] = {
      "http://a/b",
      "http://a_b",
      "http://a?b",
      "http://a/b/",
      "https://a/b",
      std::string("http://a/\0b", 11),
      std::string("http://a/\0c", 11),
      longPrefix + "1",
      longPrefix + "2",
      "http://127.0.0.1:8080/kh?n=404&v=9&t={q}",
      "http://127.0.0.1:8081/kh?n=404&v=9&t={q}",
  };
  std::set<std::string> names;
  for (const std::string& s : sources) names.insert(CacheFileName(s));
  EXPECT_EQ(names.size(), std::size(sources));
}

TEST(CacheFileNameTest, CredentialsChangeNothingAndNeverShow) {
  const std::string plain = "https://tiles.example.com/{z}/{x}/{y}.png";
  const std::string withCredentials = "https://alice:Pa55-w0rd@tiles.example.com/{z}/{x}/{y}.png";
  const std::string name = CacheFileName(withCredentials);
  EXPECT_EQ(name, CacheFileName(plain));
  EXPECT_EQ(name.find("Pa55"), std::string::npos);
  EXPECT_EQ(name.find("alice"), std::string::npos);
}

}  // namespace
