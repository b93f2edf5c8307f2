// The wallet site: files from the embedded table, or from a folder given at start.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "api/response.h"

namespace l1::api {

// The file for a request path (the part before "?", not percent-decoded): 200 with its
// bytes, or 404 "Not found" for a missing file and for any path that could leave the site
// (backslashes, empty segments, segments starting with "."). With a folder, only the folder
// is looked at. Safe to call from any number of threads.
Response serve_site(std::string_view path, const std::optional<std::filesystem::path>& site_folder);

// The content type for a file name, by the extension of its last component (case-sensitive).
std::string_view site_content_type(std::string_view path);

}  // namespace l1::api
