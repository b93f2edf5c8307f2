// Which file a request path gets, from the embedded table or a site folder.
#include "api/site.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "api/site_table.h"
#include "temp_folder.h"

namespace l1::api {
namespace {

using testing::TempFolder;

const Response kNotFound = error_answer(404, "Not found");

// Looks up a name by exact comparison in the embedded table and copies its bytes. A name that is
// not there gives an empty string, so a test comparing two lookups should first make sure the
// expected side is not empty.
std::string embedded(std::string_view name) {
  for (const SiteFile& file : site_table()) {
    if (file.path == name) return std::string(file.bytes);
  }
  return {};
}

// Checks status, type and body together, so a 404 with some other body or content type still
// fails. The path is streamed into each message so a failing loop names its input.
void expect_not_found(const Response& response, std::string_view path) {
  EXPECT_EQ(response.status, 404) << path;
  EXPECT_EQ(response.content_type, "application/json") << path;
  EXPECT_EQ(response.body, R"({"error":"Not found"})") << path;
}

// A folder holding a file behind every path that must be refused, so a refusal cannot
// pass for a missing file.
struct DecoyFolder {
  // Each file sits where a refused path would land if it were joined straight onto the folder:
  // genesis.json one level above site/ for the ../ case, dotfiles, a name holding a backslash, and
  // pkg/x for the doubled and trailing slash cases.
  DecoyFolder() {
    root.write("genesis.json", "{}");
    root.write("site/index.html", "<p>folder</p>");
    root.write("site/.env", "SECRET=1");
    root.write("site/pkg/.hidden", "hidden");
    root.write("site/pkg/x", "x");
    root.write("site/pkg/l1_wasm.js", "js");
    root.write("site/a\\b", "backslash");
    root.write("site/logo.png", "\x89PNG");
    root.write("site/Index.html", "capital");
  }
  // The served folder is the site subfolder, which leaves genesis.json outside it.
  std::filesystem::path site() const { return root.path() / "site"; }
  TempFolder root;
};

// Compares the embedded contract byte for byte with the file in the contracts folder. The
// emptiness assertion stops a missing file from matching a name that is absent from the table.
TEST(SiteTest, TheEmbeddedTableHoldsThePageAndTheTokenContract) {
  EXPECT_NE(embedded("index.html").find("<html"), std::string::npos);
  std::ifstream elf(std::string(L1_CONTRACTS_DIR) + "/token.elf", std::ios::binary);
  std::string token((std::istreambuf_iterator<char>(elf)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(embedded("token.elf"), token);
}

// Leading slashes of any count are dropped, and an empty remainder maps to index.html. With no
// folder given, the embedded table answers.
TEST(SiteTest, EmptyAndSlashOnlyPathsServeTheIndex) {
  for (std::string_view path : {"/", "", "///", "/index.html", "///index.html"}) {
    Response response = serve_site(path, std::nullopt);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8") << path;
    EXPECT_EQ(response.body, embedded("index.html")) << path;
  }
}

// Table lookup is exact and case-sensitive: no trailing slash or dot is trimmed and no extension
// is guessed, so each near miss here is a 404.
TEST(SiteTest, EmbeddedFilesAreFoundByTheirExactName) {
  Response token = serve_site("/token.elf", std::nullopt);
  EXPECT_EQ(token.status, 200);
  EXPECT_EQ(token.content_type, "application/octet-stream");
  EXPECT_EQ(token.body, embedded("token.elf"));
  for (std::string_view path : {"/Index.html", "/index.htm", "/index.html/", "/token.elf.", "/nothing"}) {
    expect_not_found(serve_site(path, std::nullopt), path);
  }
}

// Each path is tried against the table and against the decoy folder, where a file really exists
// behind it. A 404 from the folder therefore shows the path itself was rejected: empty segments,
// dot segments, dotfiles, backslashes and trailing slashes.
TEST(SiteTest, PathsThatCouldLeaveTheSiteAreRefusedWithOrWithoutAFolder) {
  DecoyFolder decoy;
  for (std::string_view path : {"/pkg/", "/pkg//x", "/pkg//l1_wasm.js", "/../genesis.json", "/./index.html",
                                "/.env", "/pkg/.hidden", "/a\\b", "/pkg\\x", "/pkg/x/", "/Index.html/"}) {
    expect_not_found(serve_site(path, std::nullopt), path);
    expect_not_found(serve_site(path, decoy.site()), path);
  }
}

// With a folder given, the embedded table is not consulted at all. token.elf exists only in the
// table and is 404, a directory path is 404, and a folder that does not exist is 404 rather than a
// fallback to the table.
TEST(SiteTest, AFolderReplacesTheEmbeddedTable) {
  DecoyFolder decoy;
  Response index = serve_site("/", decoy.site());
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<p>folder</p>");
  Response png = serve_site("/logo.png", decoy.site());
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.content_type, "image/png");
  EXPECT_EQ(png.body, "\x89PNG");
  EXPECT_EQ(serve_site("/pkg/x", decoy.site()).body, "x");
  // The table has no Index.html, but the folder holds one, and case-sensitive lookup serves it
  // instead of index.html.
  EXPECT_EQ(serve_site("/Index.html", decoy.site()).body, "capital");
  // Only in the embedded table, a folder, and nothing at all.
  for (std::string_view path : {"/token.elf", "/pkg", "/missing.png"}) {
    expect_not_found(serve_site(path, decoy.site()), path);
  }
  expect_not_found(serve_site("/index.html", decoy.root.path() / "no-such-folder"), "missing folder");
}

TEST(SiteTest, ContentTypesFollowTheLastExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"pkg/l1_wasm.js", "text/javascript; charset=utf-8"},
      {"pkg/l1_wasm_bg.wasm", "application/wasm"},
      {"genesis.json", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"logo.png", "image/png"},
      {"token.elf", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"page.html.png", "image/png"},
      {"LOGO.PNG", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"dir.html/readme", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(site_content_type(c.path), c.type) << c.path;
}

// Only http and https are kept, with the scheme lowercased and any path, query or trailing slash
// dropped; single and double quotes both work. A value with a space, user info, no host, no
// closing quote, or no assignment at all gives an empty origin rather than a cut-down one.
TEST(SiteTest, TheConfiguredNodeIsTakenOnlyAsAPlainOrigin) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(window.L1_NODE_URL = "";)", ""},
      {R"(window.L1_NODE_URL = "https://node.example:8443/";)", "https://node.example:8443"},
      {R"(window.L1_NODE_URL='HTTP://10.0.0.5:8080/api?x=1')", "http://10.0.0.5:8080"},
      {R"(window.L1_NODE_URL = "http://[::1]:80";)", "http://[::1]:80"},
      {R"(window.L1_NODE_URL = "/relative";)", ""},
      {R"(window.L1_NODE_URL = "ftp://node.example";)", ""},
      {R"(window.L1_NODE_URL = "https://a.example; script-src *";)", ""},
      {R"(window.L1_NODE_URL = "https://user@a.example";)", ""},
      {R"(window.L1_NODE_URL = "https://";)", ""},
      {R"(window.L1_NODE_URL = "https://a.example)", ""},
      {"// nothing set", ""},
  };
  for (const auto& [config, origin] : cases) EXPECT_EQ(configured_origin(config), origin) << config;
}

// With no folder, the policy ends in connect-src 'self'. Wasm compilation needs
// 'wasm-unsafe-eval', and frame-ancestors 'none' forbids framing the page.
TEST(SiteTest, TheEmbeddedPolicyAllowsOnlyThisNodeByDefault) {
  const std::string policy = site_policy(std::nullopt);
  EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  EXPECT_TRUE(policy.ends_with("connect-src 'self'")) << policy;
}

}  // namespace
}  // namespace l1::api
