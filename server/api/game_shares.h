#pragma once

// Games shared by link (api/game_shares.cpp).

#include "api/context.h"

namespace vesklar::api {

void registerGameShareRoutes(http::Router& router, Context& ctx);

}  // namespace vesklar::api
