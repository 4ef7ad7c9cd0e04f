/*
 * Starts a local server with its own cluster directory and port, linked to the shared cloud, then
 * signs in through it and keeps the local and cloud tokens; the destructor stops the process.
 */
#include "desktop.h"

#include <stdexcept>

namespace vesklar::test {

// dir_ is declared before pgPort_ and server_, so the directory and the free port exist before the
// server's arguments are built from them.
Desktop::Desktop(const Account& account)
    : pgPort_(freePort()),
      server_({"--api-port", "0", "--data-dir", dir_.path + "/pg", "--pg-port", std::to_string(pgPort_), "--cloud-url",
               sharedCloud().base()}) {
  if (server_.waitReady() == 0) throw std::runtime_error("local server: " + server_.output());
  auto signedIn =
      call("POST", base() + "/api/auth/login",
           boost::json::object{{"login", account.email}, {"username", account.email}, {"password", account.password}});
  if (signedIn.status != 200) throw std::runtime_error("local sign-in: " + signedIn.body);
  token = std::string(signedIn.json.at("token").as_string());
  cloudToken = std::string(signedIn.json.at("cloudToken").as_string());
}

Desktop::~Desktop() { server_.shutdown(); }

}  // namespace vesklar::test
