#pragma once

// File imports shared by the routes that take a PGN upload: a collection's own and the archive's.

#include <string>

#include "api/endpoint.h"

namespace vesklar::api {

// Starts importing the request's uploaded file (multipart field `pgn`; a ZIP of PGN files is unpacked)
// into the collection, which the caller was found allowed to write to: 202 {importLogId}; 409 for a
// file imported there before (unless force=1); 400 for a missing or refused file, with nothing recorded.
http::Response importUpload(Call& call, const std::string& collectionId);

}  // namespace vesklar::api
