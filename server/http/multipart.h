#pragma once

// multipart/form-data bodies as the HTTP layer spools them to a file: where each part lies, so that
// large files are read from the upload in place, never held in memory.

#include <cstdint>
#include <optional>
#include <string>

namespace vesklar::http {

struct FormPart {
  std::string fileName;  // empty for a plain field
  std::uint64_t offset = 0, length = 0;
};

// The part of the form named `field` in the spooled body at `path`, or nothing.
std::optional<FormPart> findFormPart(const std::string& path, const std::string& contentType, const std::string& field);

// A part's bytes (for small parts: the form's text fields, a picture).
std::string readFormPart(const std::string& path, const FormPart& part);

}  // namespace vesklar::http
