#pragma once

// File imports shared by the routes that take a PGN upload: a collection's own and the archive's.

#include <string>

#include "api/endpoint.h"
#include "games/pgn_import.h"

namespace vesklar::api {

// Starts importing the request's uploaded file (multipart field `pgn`; a ZIP of PGN files is unpacked)
// into the collection, which the caller was found allowed to write to: 202 {importLogId}; 409 for a
// file imported there before (unless force=1); 400 for a missing or refused file, with nothing recorded.
http::Response importUpload(Call& call, const std::string& collectionId);

// Writes the games to import into the file at `path`, telling the import log what it does through
// `note`; answers the bytes written.
using DownloadFn =
    std::function<std::uint64_t(const std::string& path, const std::function<void(const std::string&)>& note)>;

// Starts an import whose games are downloaded first (online accounts, import sources) into a collection
// the user may write to: the log is recorded under `label` and its id answered at once; `download`
// writes the file in the files folder from the import's thread, `finished` hears how it ended.
std::string startDownloadImport(Context& ctx, db::Connection& conn, const std::string& userId,
                                const std::string& collectionId, const std::string& label,
                                DownloadFn download,
                                decltype(games::ImportJob::finished) finished = {});

}  // namespace vesklar::api
