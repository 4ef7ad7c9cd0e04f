#include "http/multipart.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <vector>

namespace vesklar::http {

namespace {

std::string boundaryOf(const std::string& contentType) {
  static const std::regex pattern(R"re(boundary="?([^";]+)"?)re", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(contentType, m, pattern)) return {};
  return m[1].str();
}

// Offsets of every "\r\n--boundary" (the first delimiter may also start the file without CR LF).
std::vector<std::uint64_t> delimiters(std::ifstream& in, const std::string& delimiter) {
  std::vector<std::uint64_t> found;
  std::string window;
  std::vector<char> chunk(1 << 20);
  std::uint64_t windowStart = 0;
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    window.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    std::size_t pos = 0;
    while ((pos = window.find(delimiter, pos)) != std::string::npos) {
      found.push_back(windowStart + pos);
      pos += delimiter.size();
    }
    // Keep the tail that could hold the start of a delimiter cut by the chunk's end.
    const std::size_t keep = std::min(window.size(), delimiter.size() - 1);
    windowStart += window.size() - keep;
    window.erase(0, window.size() - keep);
  }
  in.clear();
  return found;
}

}  // namespace

std::optional<FormPart> findFormPart(const std::string& path, const std::string& contentType, const std::string& field) {
  const std::string boundary = boundaryOf(contentType);
  if (boundary.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  // Prefix the file with CR LF in thought: a delimiter at offset 0 lacks it.
  std::string start(boundary.size() + 2, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  in.clear();
  in.seekg(0);
  std::vector<std::uint64_t> marks = delimiters(in, "\r\n--" + boundary);
  std::vector<std::uint64_t> partStarts;  // just after each delimiter line
  if (start == "--" + boundary) partStarts.push_back(boundary.size() + 2);
  for (auto m : marks) partStarts.push_back(m + boundary.size() + 4);
  for (std::size_t i = 0; i < partStarts.size(); ++i) {
    // Each part: CR LF, headers, blank line, data, then the next delimiter.
    in.seekg(static_cast<std::streamoff>(partStarts[i]));
    std::string head(16 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    in.clear();
    if (head.starts_with("--")) break;  // the closing delimiter
    const auto headersEnd = head.find("\r\n\r\n");
    if (headersEnd == std::string::npos) continue;
    const std::string headers = head.substr(0, headersEnd);
    static const std::regex nameAttr(R"re(name="([^"]*)")re", std::regex::icase);
    static const std::regex fileAttr(R"re(filename="([^"]*)")re", std::regex::icase);
    std::smatch m;
    if (!std::regex_search(headers, m, nameAttr) || m[1].str() != field) continue;
    FormPart part;
    if (std::regex_search(headers, m, fileAttr)) part.fileName = m[1].str();
    part.offset = partStarts[i] + headersEnd + 4;
    // The data ends at the next delimiter after it.
    auto next = std::lower_bound(marks.begin(), marks.end(), part.offset);
    if (next == marks.end()) return std::nullopt;
    part.length = *next - part.offset;
    return part;
  }
  return std::nullopt;
}

std::string readFormPart(const std::string& path, const FormPart& part) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(part.offset));
  std::string out(part.length, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

}  // namespace vesklar::http
