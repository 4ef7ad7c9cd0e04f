/*
 * Turns the command line into Options and checks the result. parseOptions walks the arguments, and
 * each "--name" takes the following argument as its value. Numeric options go through parseNumber
 * with a range, some values are checked as given, and the rest are copied. After the loop it reads
 * the LiveKit secret from the environment and rejects settings that do not fit the mode. It also
 * checks the provider and archive addresses, strips trailing slashes and picks the thread count.
 * The first problem ends parsing with its text, and `out` may already be partly filled then.
 */
#include "config/options.h"

#include <cstdlib>

#include <cctype>
#include <charconv>
#include <filesystem>

#include "mail/mailer.h"
#include "security/proxy.h"

namespace vesklar::server {

namespace {

// from_chars must consume the whole text: "12x", " 12", "+12" and "-1" for an unsigned type all
// fail. A value too big for Int fails through ec before the range test. `out` is written only on
// success.
template <class Int>
std::optional<std::string> parseNumber(const std::string& name, const std::string& text, Int min, Int max,
                                       Int& out) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return name + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) + ", got '" +
           text + "'";
  out = value;
  return std::nullopt;
}

}  // namespace

bool validRoundId(const std::string& roundId) {
  if (roundId.empty() || roundId.size() > 64) return false;
  for (unsigned char c : roundId)
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  return true;
}

std::optional<std::string> parseOptions(const std::vector<std::string>& args, Options& out) {
  // Only the very first argument may be a bare word (the launcher path); a bare word anywhere else
  // is an error.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (!name.starts_with("--")) {
      if (i != 0) return "unexpected argument '" + name + "'";
      out.launcher = name;
      continue;
    }
    // Every option takes a value, and ++i consumes it even when it starts with "--", so "--listen
    // --mode" sets listen to "--mode".
    if (i + 1 >= args.size()) return name + " needs a value";
    const std::string& v = args[++i];
    // Set by the numeric branches and checked after the whole chain, at the end of the loop body.
    std::optional<std::string> error;
    if (name == "--mode") {
      if (v == "local") out.mode = Mode::Local;
      else if (v == "cloud") out.mode = Mode::Cloud;
      else return "--mode must be local or cloud, got '" + v + "'";
    } else if (name == "--api-port") {
      error = parseNumber<std::uint16_t>(name, v, 0, 65535, out.apiPort);
    } else if (name == "--pg-port") {
      // pgPort is an unsigned int, so the 0..65535 bound comes from the range check here, not the
      // type.
      error = parseNumber<unsigned>(name, v, 0, 65535, out.pgPort);
    } else if (name == "--threads") {
      // The minimum of 1 keeps threads at 0 only when --threads is absent, which the end of
      // parseOptions reads as "by mode".
      error = parseNumber<unsigned>(name, v, 1, 256, out.threads);
    } else if (name == "--heartbeat") {
      error = parseNumber<int>(name, v, 1, 3600, out.heartbeatSeconds);
    } else if (name == "--schedule-check") {
      error = parseNumber<int>(name, v, 1, 3600, out.scheduleCheckSeconds);
    } else if (name == "--explorer-store-rows") {
      error = parseNumber<long long>(name, v, 0, 1000000000, out.explorerStoreRows);
    } else if (name == "--broadcast-poll-ms") {
      error = parseNumber<int>(name, v, 100, 3600000, out.broadcastPollMs);
    } else if (name == "--broadcast-feed") {
      const auto eq = v.find('=');
      std::string roundId = v.substr(0, eq == std::string::npos ? 0 : eq);
      std::string url = eq == std::string::npos ? "" : v.substr(eq + 1);
      // A Lichess round is named, not given an address: it is read from --lichess-url.
      if (v.starts_with("lichess:") && eq == std::string::npos && validRoundId(v.substr(8))) {
        roundId = v;
        url.clear();
      } else if (!validRoundId(roundId) || !(url.starts_with("http://") || url.starts_with("https://"))) {
        return "--broadcast-feed takes <roundId>=<http(s) address> or lichess:<roundId>, the id of 1 to 64 letters, "
               "digits, _ or -, got '" + v + "'";
      }
      // Duplicates are compared by the full roundId, so "x" and "lichess:x" may both be given.
      for (const auto& f : out.broadcastFeeds)
        if (f.roundId == roundId) return "--broadcast-feed: round '" + roundId + "' given twice";
      out.broadcastFeeds.push_back({roundId, url});
    } else if (name == "--offline-grace") {
      // The upper bound is ten 365-day years in seconds.
      error = parseNumber<long long>(name, v, 0, 10LL * 365 * 24 * 3600, out.offlineGraceSeconds);
    } else if (name == "--email-verification") {
      if (v == "required") out.emailVerificationRequired = true;
      else if (v == "off") out.emailVerificationRequired = false;
      else return "--email-verification must be required or off, got '" + v + "'";
    } else if (name == "--system-admin") {
      const auto at = v.find('@');
      // Only a loose shape check: some '@' that is neither first nor last, and no whitespace,
      // comma or semicolon.
      if (at == std::string::npos || at == 0 || at + 1 == v.size() || v.find_first_of(" \t\r\n,;") != std::string::npos)
        return "--system-admin takes an email address, got '" + v + "'";
      std::string address = v;
      // Lower-cased so "Admin@Host" is stored as "admin@host", matching the lower-case rule of
      // systemAdmins.
      for (auto& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.systemAdmins.push_back(address);
    } else if (name == "--listen") out.listen = v;
    else if (name == "--serve-ui") out.serveUi = v;
    else if (name == "--help-media") {
      // The error_code overload makes an unreadable or missing path yield false rather than throw.
      std::error_code ec;
      if (!std::filesystem::is_directory(v, ec)) return "--help-media takes a folder, and '" + v + "' is none";
      out.helpMedia = v;
    }
    else if (name == "--schema") out.schemaFile = v;
    else if (name == "--data-dir") out.dataDir = v;
    else if (name == "--database-url") out.databaseUrl = v;
    else if (name == "--public-url") out.publicUrl = v;
    else if (name == "--smtp") out.smtpUrl = v;
    else if (name == "--outbox") out.outboxDir = v;
    else if (name == "--cloud-url") out.cloudUrl = v;
    else if (name == "--cors-origin") out.corsOrigins.push_back(v);
    else if (name == "--google-client-id") out.google.clientId = v;
    else if (name == "--google-issuer") out.google.issuer = v;
    else if (name == "--google-jwks-url") out.google.jwksUrl = v;
    else if (name == "--apple-client-id") out.apple.clientId = v;
    else if (name == "--apple-issuer") out.apple.issuer = v;
    else if (name == "--apple-jwks-url") out.apple.jwksUrl = v;
    else if (name == "--apple-redirect-uri") out.appleRedirectUri = v;
    else if (name == "--fide-url") out.fideUrl = v;
    else if (name == "--lichess-url") out.lichessUrl = v;
    else if (name == "--chesscom-url") out.chesscomUrl = v;
    else if (name == "--fide-list-url") {
      if (!(v.starts_with("http://") || v.starts_with("https://"))) return "--fide-list-url takes an http(s) address, got '" + v + "'";
      out.fideListUrl = v;
    }
    else if (name == "--smtp-ca") out.smtpCaFile = v;
    else if (name == "--livekit-url") {
      if (!(v.starts_with("ws://") || v.starts_with("wss://") || v.starts_with("http://") || v.starts_with("https://")))
        return "--livekit-url takes a ws(s):// or http(s):// address, got '" + v + "'";
      out.livekitUrl = v;
    } else if (name == "--livekit-key") out.livekitKey = v;
    else if (name == "--allow-source-address") {
      if (!security::parseCidr(v)) return "--allow-source-address takes an address or a CIDR, got '" + v + "'";
      out.allowedSourceAddresses.push_back(v);
    }
    else if (name == "--trust-proxy") {
      for (std::size_t start = 0; start <= v.size();) {
        auto comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        std::string cidr = v.substr(start, comma - start);
        // For a piece of only spaces find_first_not_of gives npos, which erases everything; the
        // next erase then starts at npos + 1 == 0 on the empty string.
        cidr.erase(0, cidr.find_first_not_of(' '));
        cidr.erase(cidr.find_last_not_of(' ') + 1);
        if (!security::parseCidr(cidr)) return "--trust-proxy takes addresses or CIDRs separated by commas, got '" + cidr + "'";
        out.trustedProxies.push_back(cidr);
        start = comma + 1;
      }
    }
    else return "unknown option '" + name + "'";
    if (error) return error;
  }
  // Read only after the loop, so the secret never comes from the arguments; a set but empty
  // variable still overwrites the field.
  if (const char* secret = std::getenv("VESKLAR_LIVEKIT_SECRET")) out.livekitSecret = secret;
  // Cross-option checks come after the loop because --mode may appear after the options it
  // restricts.
  if (out.mode == Mode::Local && (!out.livekitUrl.empty() || !out.livekitKey.empty()))
    return "class video is configured on the cloud server (--mode cloud)";
  if (!out.dataDir.empty() && !out.databaseUrl.empty()) return "--data-dir and --database-url exclude each other";
  if (out.mode == Mode::Local && !out.databaseUrl.empty()) return "--database-url is for --mode cloud";
  // Compared as text, so "localhost" or "::1" is refused in local mode too.
  if (out.mode == Mode::Local && out.listen != "127.0.0.1")
    return "the local server listens on 127.0.0.1 only";
  if (!out.smtpUrl.empty() && !out.outboxDir.empty()) return "--smtp and --outbox exclude each other";
  if (!out.smtpUrl.empty()) {
    if (auto problem = mail::smtpUrlProblem(out.smtpUrl)) return "--smtp: " + *problem;
  }
  // A local server's accounts are mirrors of the cloud's, administrators included.
  if (out.mode == Mode::Local && !out.systemAdmins.empty()) return "--system-admin is for --mode cloud";
  if (out.mode == Mode::Local && !out.trustedProxies.empty()) return "--trust-proxy is for --mode cloud";
  if (out.mode == Mode::Local && (!out.google.clientId.empty() || !out.apple.clientId.empty()))
    return "sign-in providers are configured on the cloud server (--mode cloud)";
  // Holds in both modes; the defaults pass, so only an overridden value can fail, an empty one
  // included.
  for (const auto* url : {&out.google.jwksUrl, &out.apple.jwksUrl, &out.fideUrl, &out.lichessUrl, &out.chesscomUrl})
    if (!url->starts_with("http://") && !url->starts_with("https://"))
      return "'" + *url + "' must be an http:// or https:// address";
  while (!out.cloudUrl.empty() && out.cloudUrl.back() == '/') out.cloudUrl.pop_back();
  while (!out.publicUrl.empty() && out.publicUrl.back() == '/') out.publicUrl.pop_back();
  for (auto* url : {&out.fideUrl, &out.lichessUrl, &out.chesscomUrl})
    while (!url->empty() && url->back() == '/') url->pop_back();
  // 0 here can only mean --threads was absent: cloud mode then gets 16 threads, local mode 4.
  if (out.threads == 0) out.threads = out.mode == Mode::Cloud ? 16 : 4;
  return std::nullopt;
}

}  // namespace vesklar::server
