// The wallet site: files from the embedded table, or from a folder given at start.
#include "api/site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "api/site_table.h"

namespace l1::api {

namespace {

Response not_found() { return error_answer(404, "Not found"); }

// The relative file name a request path asks for, or nothing when the path is refused.
std::optional<std::string_view> site_name(std::string_view path) {
  // Leading slashes are dropped, so "/" and "//" both give index.html. The loop rejects any empty
  // segment, such as the one in "a//b" or after a trailing slash in "a/". It also rejects any
  // segment that begins with '.', which covers "..". The returned view points into the caller's
  // path.
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  if (path.empty()) return "index.html";
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  for (std::string_view rest = path;;) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment.front() == '.') return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

// The whole of a regular file; nothing for anything else (a folder, a pipe that would block
// the worker, a missing or unreadable file).
std::optional<std::string> read_regular_file(const std::filesystem::path& file) {
  // O_NONBLOCK stops the open from hanging on a FIFO. fstat runs on the same descriptor that is
  // read, so the file checked is the file served.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string data;
    // The reserve is only a hint: reading continues until EOF even if the file has changed size. A
    // read error returns nothing rather than a partial file.
    data.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        bytes = std::move(data);
        break;
      }
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return bytes;
}

// The policy ends with the connect-src directive so that policy_for can append one more source to
// it.
constexpr std::string_view kPolicyHead =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' data:; "
    "worker-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'; connect-src 'self'";

std::string policy_for(std::string_view config_js) {
  std::string policy(kPolicyHead);
  if (std::string origin = configured_origin(config_js); !origin.empty()) policy += " " + origin;
  return policy;
}

// Letters, digits, '.', '-', ':' and the IPv6 brackets cover host[:port]. Any other character,
// such as ';', '@' or a space, makes configured_origin return empty, so the appended source can
// never start another directive.
bool is_authority_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '[' || c == ']';
}

}  // namespace

std::string configured_origin(std::string_view config_js) {
  constexpr std::string_view kSetting = "L1_NODE_URL";
  const std::size_t at = config_js.find(kSetting);
  if (at == std::string_view::npos) return {};
  std::string_view rest = config_js.substr(at + kSetting.size());
  auto skip_spaces = [&rest] { rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size())); };
  skip_spaces();
  if (!rest.starts_with('=')) return {};
  rest.remove_prefix(1);
  skip_spaces();
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return {};
  const char quote = rest.front();
  rest.remove_prefix(1);
  const std::size_t end = rest.find(quote);
  if (end == std::string_view::npos) return {};
  std::string_view url = rest.substr(0, end);
  std::string origin;
  for (std::string_view scheme : {"http://", "https://"}) {
    // The strict > rejects a URL that is only the scheme. The lambda lowercases just the URL's
    // character.
    if (url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        })) {
      origin = scheme;
      url.remove_prefix(scheme.size());
      break;
    }
  }
  if (origin.empty()) return {};
  const std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (authority.empty() || !std::all_of(authority.begin(), authority.end(), is_authority_char)) return {};
  return origin + std::string(authority);
}

std::string site_policy(const std::optional<std::filesystem::path>& site_folder) {
  if (site_folder) {
    std::optional<std::string> config = read_regular_file(*site_folder / "config.js");
    return policy_for(config ? *config : std::string());
  }
  // The embedded table never changes, so its policy is computed once, on first use, under C++'s
  // thread-safe static initialization.
  static const std::string embedded = [] {
    for (const SiteFile& file : site_table()) {
      if (file.path == "config.js") return policy_for(file.bytes);
    }
    return policy_for("");
  }();
  return embedded;
}

std::string_view site_content_type(std::string_view path) {
  // When there is no '/', rfind returns npos and npos + 1 wraps to 0, so the whole path is taken
  // as the name. The extension match is case-sensitive, so "INDEX.HTML" is served as
  // application/octet-stream.
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (extension == "html") return "text/html; charset=utf-8";
  if (extension == "css") return "text/css; charset=utf-8";
  if (extension == "js") return "text/javascript; charset=utf-8";
  if (extension == "wasm") return "application/wasm";
  if (extension == "json") return "application/json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "png") return "image/png";
  return "application/octet-stream";
}

// With a folder, a miss gives 404 and the embedded table is never consulted. Table bytes are
// copied into the Response body.
Response serve_site(std::string_view path, const std::optional<std::filesystem::path>& site_folder) {
  std::optional<std::string_view> name = site_name(path);
  if (!name) return not_found();
  std::string content_type(site_content_type(*name));
  if (site_folder) {
    std::optional<std::string> bytes = read_regular_file(*site_folder / std::string(*name));
    if (!bytes) return not_found();
    return Response{.content_type = std::move(content_type), .body = std::move(*bytes)};
  }
  for (const SiteFile& file : site_table()) {
    if (file.path == *name) {
      return Response{.content_type = std::move(content_type), .body = std::string(file.bytes)};
    }
  }
  return not_found();
}

}  // namespace l1::api
