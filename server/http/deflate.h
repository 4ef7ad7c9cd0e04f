#pragma once

// Bodies in the "deflate" content coding (zlib format) between the desktop's server and the cloud: a
// synchronisation page of hundreds of games shrinks several times.

#include <optional>
#include <string>
#include <string_view>

namespace vesklar::http {

std::string deflateBody(std::string_view plain);

// The inflated body; nothing when `coded` is not zlib data or would inflate beyond `maxBytes` (told
// apart by `tooLarge`), so a small body that inflates without end is stopped at the limit.
std::optional<std::string> inflateBody(std::string_view coded, std::size_t maxBytes, bool* tooLarge = nullptr);

// Whether an Accept-Encoding value takes "deflate" (q=0 refuses it).
bool acceptsDeflate(std::string_view acceptEncoding);

}  // namespace vesklar::http
