// The wallet site's files, compiled into the executable (generated at build time).
#pragma once

#include <span>
#include <string_view>

namespace l1::api {

struct SiteFile {
  std::string_view path;   // relative, e.g. "pkg/l1_wasm.js"
  std::string_view bytes;  // static data of the executable
};

std::span<const SiteFile> site_table();

}  // namespace l1::api
