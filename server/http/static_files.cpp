#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace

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
