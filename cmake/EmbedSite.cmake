# Writes the embedded site table: a C++ source holding each file's bytes.
# cmake -DOUTPUT=<file.cpp> -DFILES="name=path|name=path|..." -P EmbedSite.cmake
string(REPLACE "|" ";" entries "${FILES}")
set(arrays "")
set(rows "")
set(index 0)
foreach(entry ${entries})
  string(REGEX MATCH "^[^=]*" name "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
  file(READ "${path}" hex HEX)
  # Every byte as \xNN, so no escape runs into the next character; 32 bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  string(REGEX REPLACE "(................................................................................................................................)"
         "\\1\"\n    \"" bytes "${bytes}")
  string(APPEND arrays "constexpr char kFile${index}[] =\n    \"${bytes}\";\n")
  string(APPEND rows "    {\"${name}\", {kFile${index}, sizeof kFile${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated at build time from the wallet site's files; do not edit.
#include \"api/site_table.h\"

namespace l1::api {
namespace {

${arrays}
constexpr SiteFile kSiteTable[] = {
${rows}};

}  // namespace

std::span<const SiteFile> site_table() { return kSiteTable; }

}  // namespace l1::api
")
file(WRITE "${OUTPUT}" "${text}")
