#pragma once

// The caller's role on a collection as one SQL expression, shared by the access checks and by every
// record that shows the role, so that what a screen offers is what the checks allow.

#include <string>
#include <string_view>

namespace vesklar::games {

// Over `c` (collections) and `a` (the row of collection_roles for the caller, left-joined); `user` is
// the caller's id and `isSystemAdmin` whether they are a system administrator, both as SQL. Null when
// the caller has no role. The owner is admin, except on this computer's copy of a collection
// downloaded from the cloud, where the role is the one the cloud gives (`cloud_role`).
std::string collectionRoleSql(std::string_view user, std::string_view isSystemAdmin);

}  // namespace vesklar::games
