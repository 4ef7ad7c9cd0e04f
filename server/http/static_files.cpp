#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "http/byte_range.h"
#include "http/router.h"
#include "http/server.h"

namespace vesklar::http {

namespace {

std::string contentTypeFor(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // The built-in engine's worker script is /sf/stockfish: workers need a JavaScript type.
  if (ext.empty() && path.parent_path().filename() == "sf") return "text/javascript; charset=utf-8";
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".ico") return "image/x-icon";
  return "application/octet-stream";
}

// The kinds of file the help media folder serves, by extension; empty for anything else.
std::string helpMediaType(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = name.substr(dot);
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".webm") return "video/webm";
  if (ext == ".json") return "application/json";
  return {};
}

}  // namespace

bool isHelpMediaPath(std::string_view path) {
  if (!path.starts_with("/help/manual/") && !path.starts_with("/help/videos/")) return false;
  return !helpMediaType(path.substr(path.rfind('/') + 1)).empty();
}

Response serveHelpMedia(const Request& req, const std::string& rootText) {
  // Only plain names below the folder: letters, digits, '-', '_', single dots inside names, single
  // slashes. Whatever could leave the folder ("..", encoded or not, backslashes) is refused.
  const std::string target = percentDecode(req.path);
  const std::string relative = target.substr(std::string_view("/help/").size());
  bool plain = !relative.empty() && relative.find("..") == std::string::npos && relative.find("//") == std::string::npos &&
               relative.front() != '.' && relative.back() != '/';
  for (char c : relative)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '/')) plain = false;
  if (!plain || relative.find("/.") != std::string::npos)
    return errorResponse(404, "not_found", req.language);
  const std::filesystem::path file = std::filesystem::path(rootText) / relative;
  std::error_code ec;
  // A link inside the folder may not lead out of it either.
  const auto root = std::filesystem::canonical(rootText, ec);
  const auto real = std::filesystem::canonical(file, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec) ||
      std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first != root.end())
    return errorResponse(404, "not_found", req.language);
  const std::uint64_t size = std::filesystem::file_size(real, ec);
  if (ec) return errorResponse(404, "not_found", req.language);
  // A player asks "bytes=0-" first and on for the rest: a video is never read whole into memory for it.
  constexpr std::uint64_t kOpenRangeBytes = 8ull << 20;
  const auto range = readByteRange(req.header("range"), size, kOpenRangeBytes);
  if (!range) return rangeNotSatisfiable(size, req.language);
  Response res;
  res.contentType = helpMediaType(relative);
  describeRange(res, *range, size);
  if (size > 0) {
    std::ifstream in(real, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(range->first));
    res.body.assign(range->last - range->first + 1, '\0');
    if (!in.read(res.body.data(), static_cast<std::streamsize>(res.body.size())))
      return errorResponse(404, "not_found", req.language);
  }
  // The script that makes the media rewrites the indexes and names new videos by revision.
  res.headers.emplace_back("Cache-Control", res.contentType == "application/json" ? "no-cache" : "public, max-age=3600");
  return res;
}

Response serveStatic(const Request& req, const std::string& rootText) {
  const std::string target = percentDecode(req.path);
  if (target.empty() || target[0] != '/' || target.find("..") != std::string::npos ||
      target.find('\0') != std::string::npos)
    return errorResponse(400, "bad_request", req.language);
  const std::filesystem::path root(rootText);
  std::filesystem::path file = root / target.substr(1);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    std::filesystem::path html = file;
    html += ".html";
    file = std::filesystem::is_regular_file(html, ec) ? html : root / "index.html";
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return errorResponse(404, "not_found", req.language);
  std::ostringstream body;
  body << in.rdbuf();
  Response res;
  res.contentType = contentTypeFor(file);
  res.body = std::move(body).str();
  // The build names every file under /assets/ by a hash of its content, so a browser may keep them
  // for good; everything else (index.html naming them, the engine) is asked for again each time.
  const bool hashedAsset = target.starts_with("/assets/") && file.parent_path().filename() == "assets";
  res.headers.emplace_back("Cache-Control", hashedAsset ? "public, max-age=31536000, immutable" : "no-cache");
  return res;
}

}  // namespace vesklar::http
