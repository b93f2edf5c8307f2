// The wallet site: files from the embedded table, or from a folder given at start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/response.h"

namespace l1::api {

// The file for a request path (the part before "?", not percent-decoded): 200 with its
// bytes, or 404 "Not found" for a missing file and for any path that could leave the site
// (backslashes, empty segments, segments starting with "."). With a folder, only the folder
// is looked at. Safe to call from any number of threads.
Response serve_site(std::string_view path, const std::optional<std::filesystem::path>& site_folder);

// The Content-Security-Policy the site's files are served with: the page's own scripts and
// module only, never inside another site's frame, and requests only to this node and to the
// node config.js points the wallet at (window.L1_NODE_URL, when it names an http or https
// origin). With a folder its config.js is read each time, so an edit applies at once.
std::string site_policy(const std::optional<std::filesystem::path>& site_folder);

// The origin ("https://host:port") of the node URL a config.js text sets; empty when it sets
// none, a relative one or one that is not a plain http or https origin.
std::string configured_origin(std::string_view config_js);

// The content type for a file name, by the extension of its last component (case-sensitive).
std::string_view site_content_type(std::string_view path);

}  // namespace l1::api
