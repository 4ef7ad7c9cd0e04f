#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesklar::server {

#ifndef VESKLAR_DEFAULT_CLOUD_URL
#define VESKLAR_DEFAULT_CLOUD_URL "http://127.0.0.1:3299"
#endif

enum class Mode { Local, Cloud };

struct Options {
  Mode mode = Mode::Local;
  std::string launcher;  // the desktop host passes its launcher path first; nothing to do with it
  std::string schemaFile;  // empty: the schema built into the binary
  // The database: an embedded cluster in dataDir, or an existing server at databaseUrl. With neither,
  // a throw-away cluster in a temporary folder (tests and quick runs).
  std::string dataDir;
  unsigned pgPort = 0;  // 0 picks a free port
  std::string databaseUrl;
  std::string listen = "127.0.0.1";
  std::uint16_t apiPort = 3199;
  std::string publicUrl;  // the address users reach, for links in mails; default http://<listen>:<port>
  std::string serveUi;
  std::string helpMedia;  // the manual's pictures and the help videos, served at /help/manual/, /help/videos/
  std::string smtpUrl;
  std::string outboxDir;
  bool emailVerificationRequired = false;
  // Addresses (lower case) whose accounts are made system administrators (cloud mode).
  std::vector<std::string> systemAdmins;
  std::string cloudUrl = VESKLAR_DEFAULT_CLOUD_URL;
  std::vector<std::string> corsOrigins;
  long long offlineGraceSeconds = 30LL * 24 * 3600;
  unsigned threads = 0;  // 0: by mode
  // Sign-in with Google and Apple (cloud mode): a provider is offered once its client id is set. The
  // issuer and key addresses are the providers' own unless a test points them at a stand-in.
  struct OAuthProvider {
    std::string clientId;
    std::string issuer;
    std::string jwksUrl;
  };
  OAuthProvider google{"", "https://accounts.google.com", "https://www.googleapis.com/oauth2/v3/certs"};
  OAuthProvider apple{"", "https://appleid.apple.com", "https://appleid.apple.com/auth/keys"};
  std::string appleRedirectUri;  // empty: the client uses its page's origin + /login
  std::string fideUrl = "https://ratings.fide.com";
  // The game archives read by imports from online accounts (tests point them at stand-ins).
  std::string lichessUrl = "https://lichess.org";
  std::string chesscomUrl = "https://api.chess.com";
  // Cloud: private addresses import sources may still be read from (a PGN server of the operator's own
  // network); CIDRs. Every other loopback, private or link-local address is refused.
  std::vector<std::string> allowedSourceAddresses;
  // FIDE's combined rating list as plain text, read when an administrator rebuilds the player index.
  std::string fideListUrl;
  std::string smtpCaFile;  // extra certificates trusted for the mail server (a private relay)
  // Balancers whose X-Forwarded-For names the client (cloud mode); CIDRs.
  std::vector<std::string> trustedProxies;
  int heartbeatSeconds = 25;
  // How often scheduled work (automatic imports, import sources with a schedule) is looked for.
  int scheduleCheckSeconds = 60;
  // The explorer stores a position's counts for a collection once a read of it went over this many
  // index rows (see games/explorer.h).
  long long explorerStoreRows = 300;
  // Broadcast rounds read as PGN over HTTP: round id -> address, read every broadcastPollMs.
  struct BroadcastFeed {
    std::string roundId;
    std::string url;
  };
  std::vector<BroadcastFeed> broadcastFeeds;
  int broadcastPollMs = 1000;
  // The video rooms of live classes (a LiveKit server): its address and API key; the key's secret comes
  // from the environment (VESKLAR_LIVEKIT_SECRET), never the command line. Without all three, classes
  // have no video.
  std::string livekitUrl;
  std::string livekitKey;
  std::string livekitSecret;
};

// A broadcast round's id: 1 to 64 letters, digits, `_` or `-`.
bool validRoundId(const std::string& roundId);

// Parses the command line (without the program name). Returns an error text on bad input.
std::optional<std::string> parseOptions(const std::vector<std::string>& args, Options& out);

}  // namespace vesklar::server
