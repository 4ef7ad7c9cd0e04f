#pragma once

#include <string>

namespace vesklar::security {

// Creates an empty file at `path` for this process's user alone (mode 0600), failing when anything is
// there already, a link included. In a shared folder such as /tmp, the file is then neither readable
// by other users nor a link one of them planted to have us write over a file of ours; once made, the
// folder's sticky bit keeps others from replacing it, so it may be opened again by its name.
// errno tells why it failed (EEXIST: the name is taken).
bool createPrivateFile(const std::string& path);

// The first of `stem` + "1" + `suffix`, `stem` + "2" + `suffix`... that createPrivateFile could make;
// throws std::runtime_error when none of the first thousand could be.
std::string createPrivateFileNamed(const std::string& stem, const std::string& suffix = {});

}  // namespace vesklar::security
