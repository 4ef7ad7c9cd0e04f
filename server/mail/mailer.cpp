/*
 * Builds plain-text mails and hands each one either to an outbox folder or to an SMTP server.
 * Mailer::send checks the recipient, has compose build the full message with headers, then writes
 * it to the outbox when one is set, or else opens one SmtpSession for it. The SMTP URL is checked
 * once by parseSmtpUrl when the Mailer is built, so a bad setting fails at start and not at the
 * first mail. composeMail takes subject and body from the built-in language catalogues and is used
 * before send.
 */
#include "mail/mailer.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "security/crypto.h"

namespace vesklar::mail {

// Generated from data/i18n/mail/*.json at configure time.
extern const std::pair<const char*, const char*> kMailCatalogues[];
extern const std::size_t kMailCataloguesCount;

namespace {

namespace asio = boost::asio;

// UTC time in the Date header's format, with a fixed "+0000" zone to match gmtime_r.
std::string rfc2822Date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// Header values must not carry line breaks: a user's text could otherwise add headers.
std::string headerValue(const std::string& text) {
  // Each CR or LF becomes one space, so the length stays the same and a value can never end the
  // header line.
  std::string out;
  for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  return out;
}

// RFC 2047 encoded words of at most 75 characters, split between whole UTF-8 characters and folded
// onto continuation lines, so long subjects in any script stay valid.
std::string encodedSubject(const std::string& subject) {
  const std::string text = headerValue(subject);
  // 45 bytes give exactly 60 base64 characters; with the 10 of "=?UTF-8?B?" and the 2 of "?=" a
  // word is 72 characters, within the limit of 75.
  constexpr std::size_t kBytesPerWord = 45;  // 60 base64 characters + 12 of markup
  std::string out;
  // The "out.empty()" test makes an empty subject still give one (empty) encoded word, then the
  // end == pos check stops the loop.
  for (std::size_t pos = 0; pos < text.size() || out.empty();) {
    std::size_t end = std::min(text.size(), pos + kBytesPerWord);
    while (end < text.size() && end > pos && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Every word after the first goes on a folded line starting with a space, which readers join
    // back into one header.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + security::base64Encode(text.substr(pos, end - pos)) + "?=";
    if (end == pos) break;
    pos = end;
  }
  return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is never
  // matched again; "\r\n." becomes "\r\n.." once, not endlessly.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

std::string addressOf(const std::string& from) {
  const auto open = from.find('<');
  const auto close = from.find('>', open);
  return open == std::string::npos || close == std::string::npos ? from : from.substr(open + 1, close - open - 1);
}

// An address that may go into an SMTP command as it stands.
bool safeAddress(const std::string& address) {
  // The address goes between < and > in RCPT TO, so spaces, line breaks and angle brackets would
  // break or extend the command; 254 is the usual length limit for an address.
  return !address.empty() && address.size() <= 254 && address.find('@') != std::string::npos &&
         address.find_first_of(" \t\r\n<>") == std::string::npos;
}

// One SMTP conversation. Every step runs under one overall deadline, so a silent server costs a
// request thread at most that long.
class SmtpSession {
 public:
  // The session keeps a reference to `url`, which must outlive it. The deadline is fixed here, so
  // the timeout covers the whole conversation, not each step.
  SmtpSession(const SmtpUrl& url, const std::string& caFile, std::chrono::seconds timeout)
      : url_(url), tlsContext_(asio::ssl::context::tls_client), deadline_(std::chrono::steady_clock::now() + timeout) {
    tlsContext_.set_default_verify_paths();
    if (!caFile.empty()) tlsContext_.load_verify_file(caFile);
    tlsContext_.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tlsContext_.native_handle(), TLS1_2_VERSION);
  }

  void deliver(const std::string& from, const std::string& to, const std::string& message) {
    auto endpoints = asio::ip::tcp::resolver(ioc_).resolve(url_.host, url_.port);
    // Every network step goes through await, which turns the asynchronous call into a blocking one
    // bounded by the deadline.
    await([&](auto done) { asio::async_connect(socket_, endpoints, [done](auto ec, auto) { done(ec, 0); }); });
    if (url_.security == SmtpUrl::Security::Tls) startTls();
    expect("greeting", {220});
    hello();
    if (url_.security == SmtpUrl::Security::StartTls) {
      if (!offers("STARTTLS")) throw std::runtime_error(where() + " does not offer STARTTLS");
      command("STARTTLS", "STARTTLS", {220});
      // Anything the server sent after its 220 came before encryption and could be an injection.
      if (in_.size() > 0) throw std::runtime_error(where() + " sent data before the TLS handshake");
      startTls();
      hello();
    }
    if (!url_.user.empty()) authenticate();
    command("MAIL FROM:<" + from + ">" + (offers("8BITMIME") ? " BODY=8BITMIME" : ""), "MAIL FROM", {250});
    command("RCPT TO:<" + to + ">", "RCPT TO", {250, 251});
    command("DATA", "DATA", {354});
    // Dot-stuffing: a line that starts with "." gets another one, so it cannot end the message.
    std::string data = replaceAll("\r\n" + message, "\r\n.", "\r\n..").substr(2);
    if (!data.ends_with("\r\n")) data += "\r\n";
    command(data + ".", "the message", {250});
    try {
      // QUIT comes after the 250 for the message, so a failure here is swallowed.
      command("QUIT", "QUIT", {221});
    } catch (const std::exception&) {
      // The mail is accepted; a rude goodbye changes nothing.
    }
  }

 private:
  std::string where() const { return "the mail server " + url_.host + ":" + url_.port; }

  template <class Start>
  std::size_t await(Start&& start) {
    boost::system::error_code result;
    std::size_t count = 0;
    bool finished = false;
    start([&](boost::system::error_code ec, std::size_t n) {
      result = ec;
      count = n;
      finished = true;
    });
    // restart is needed because run_until leaves the context stopped once it runs out of work
    // after the previous step.
    ioc_.restart();
    ioc_.run_until(deadline_);
    if (!finished) {
      // Closing the socket cancels the pending operation; running the context to its end lets that
      // handler run now, while the locals it writes to still exist.
      boost::system::error_code ignored;
      socket_.close(ignored);
      ioc_.restart();
      ioc_.run();
      throw std::runtime_error(where() + " did not answer in time");
    }
    if (result) throw std::runtime_error(where() + ": " + result.message());
    return count;
  }

  void startTls() {
    // The TLS stream wraps the same socket by reference, so socket_ must stay alive as long as
    // tls_; later reads and writes go through tls_ once it is set.
    tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, tlsContext_);
    SSL_set_tlsext_host_name(tls_->native_handle(), url_.host.c_str());
    tls_->set_verify_callback(asio::ssl::host_name_verification(url_.host));
    await([&](auto done) {
      tls_->async_handshake(asio::ssl::stream_base::client, [done](auto ec) { done(ec, 0); });
    });
  }

  void write(const std::string& text) {
    if (tls_) await([&](auto done) { asio::async_write(*tls_, asio::buffer(text), done); });
    else await([&](auto done) { asio::async_write(socket_, asio::buffer(text), done); });
  }

  std::string readLine() {
    // async_read_until may read past the first CRLF; the extra bytes stay in in_ and are returned
    // by the next readLine, which is what the check after STARTTLS looks at.
    if (tls_) await([&](auto done) { asio::async_read_until(*tls_, in_, "\r\n", done); });
    else await([&](auto done) { asio::async_read_until(socket_, in_, "\r\n", done); });
    std::istream stream(&in_);
    std::string line;
    std::getline(stream, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // Reads a reply (all its lines) and refuses unless its code is one of `accepted`.
  std::vector<std::string> expect(const std::string& step, std::initializer_list<int> accepted) {
    std::vector<std::string> lines;
    do {
      lines.push_back(readLine());
    } while (lines.back().size() >= 4 && lines.back()[3] == '-');
    const std::string& last = lines.back();
    // A last line that does not start with a digit gets code 0, which no caller accepts, so it
    // counts as a refusal.
    const int code = last.size() >= 3 && std::isdigit(static_cast<unsigned char>(last[0])) ? std::stoi(last.substr(0, 3)) : 0;
    if (std::find(accepted.begin(), accepted.end(), code) == accepted.end())
      throw std::runtime_error(where() + " refused " + step + ": " + last);
    return lines;
  }

  std::vector<std::string> command(const std::string& line, const std::string& step, std::initializer_list<int> accepted) {
    write(line + "\r\n");
    return expect(step, accepted);
  }

  void hello() {
    capabilities_.clear();
    auto lines = command("EHLO vesklar", "EHLO", {250});
    // The first EHLO line is the server's greeting; each later line loses its "250-" or "250 "
    // prefix and is uppercased, so "250-auth plain" is kept as "AUTH PLAIN".
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string cap = lines[i].size() > 4 ? lines[i].substr(4) : "";
      for (auto& c : cap) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      capabilities_.push_back(cap);
    }
  }

  bool offers(const std::string& capability) const {
    for (const auto& cap : capabilities_)
      if (cap == capability || cap.starts_with(capability + " ")) return true;
    return false;
  }

  bool offersAuth(const std::string& mechanism) const {
    for (const auto& cap : capabilities_)
      if (cap.starts_with("AUTH ") && (" " + cap.substr(5) + " ").find(" " + mechanism + " ") != std::string::npos)
        return true;
    return false;
  }

  void authenticate() {
    if (offersAuth("PLAIN")) {
      // AUTH PLAIN sends an empty authorisation name, then the user and password, separated by NUL
      // bytes, all in base64; PLAIN is tried before LOGIN.
      command("AUTH PLAIN " + security::base64Encode(std::string(1, '\0') + url_.user + '\0' + url_.password),
              "AUTH PLAIN", {235});
    } else if (offersAuth("LOGIN")) {
      command("AUTH LOGIN", "AUTH LOGIN", {334});
      command(security::base64Encode(url_.user), "AUTH LOGIN (user)", {334});
      command(security::base64Encode(url_.password), "AUTH LOGIN (password)", {235});
    } else {
      throw std::runtime_error(where() + " offers neither AUTH PLAIN nor AUTH LOGIN");
    }
  }

  const SmtpUrl& url_;
  asio::io_context ioc_;
  asio::ssl::context tlsContext_;
  asio::ip::tcp::socket socket_{ioc_};
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  asio::streambuf in_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::string> capabilities_;
};

constexpr std::chrono::seconds kSmtpTimeout(30);

// Percent-decoding of a URL's user part ("+" stays a plus there).
std::string decodeUserInfo(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two hex digits after it to be decoded: "u%40x" gives "u@x", while a trailing
    // "%4" stays as it is.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool isLoopbackHost(const std::string& host) {
  // Only the host text is compared, without resolving it: "localhost", "::1" or any name starting
  // with "127.".
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

std::optional<SmtpUrl> parseSmtpUrl(const std::string& url, std::string* problem) {
  auto fail = [&](const std::string& why) -> std::optional<SmtpUrl> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  SmtpUrl out;
  std::string rest;
  // Each scheme sets its default port and security; a port in the URL replaces the default later.
  if (url.starts_with("smtp://")) rest = url.substr(7), out.port = "25";
  else if (url.starts_with("smtp+starttls://")) rest = url.substr(16), out.port = "587", out.security = SmtpUrl::Security::StartTls;
  else if (url.starts_with("smtps://")) rest = url.substr(8), out.port = "465", out.security = SmtpUrl::Security::Tls;
  else return fail("use smtp://, smtp+starttls:// or smtps://");
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/?# ") != std::string::npos) return fail("a mail server address has no path");
  // The last "@" splits the user part from the host, and the first ":" in the user part splits
  // user from password.
  if (const auto at = rest.rfind('@'); at != std::string::npos) {
    const std::string info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const auto colon = info.find(':');
    out.user = decodeUserInfo(info.substr(0, colon));
    out.password = colon == std::string::npos ? "" : decodeUserInfo(info.substr(colon + 1));
    if (out.user.empty() || out.user.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
        out.password.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return fail("the user part is not valid");
  }
  // A bracketed host holds an IPv6 address: "[::1]:2525" gives host "::1" and port "2525".
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return fail("unclosed [ in the host");
    out.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return fail("unexpected text after the host");
      out.port = rest.substr(close + 2);
    }
  } else {
    // Without a colon, substr with npos keeps the whole text as the host and the scheme's port
    // stays.
    const auto colon = rest.rfind(':');
    out.host = rest.substr(0, colon);
    if (colon != std::string::npos) out.port = rest.substr(colon + 1);
  }
  if (out.host.empty()) return fail("no host");
  // At most five digits keeps stoi within int before the range check, so "99999" is refused as
  // above 65535.
  if (out.port.empty() || out.port.size() > 5 || out.port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(out.port) == 0 || std::stoi(out.port) > 65535)
    return fail("the port must be a number from 1 to 65535");
  // A password sent in clear over the network is as good as published.
  if (!out.user.empty() && out.security == SmtpUrl::Security::Plain && !isLoopbackHost(out.host))
    return fail("credentials need smtp+starttls:// or smtps:// unless the server is on this computer");
  return out;
}

std::optional<std::string> smtpUrlProblem(const std::string& url) {
  std::string problem;
  // No text (nullopt) means the URL is valid.
  if (parseSmtpUrl(url, &problem)) return std::nullopt;
  return problem;
}

Mailer::Mailer(std::string smtpUrl, std::string outboxDir, std::string from, std::string caFile)
    : outboxDir_(std::move(outboxDir)), from_(std::move(from)), caFile_(std::move(caFile)) {
  if (!smtpUrl.empty()) {
    std::string problem;
    smtp_ = parseSmtpUrl(smtpUrl, &problem);
    if (!smtp_) throw std::runtime_error("--smtp: " + problem);
  }
  // With an outbox folder set, send writes there and never uses SMTP, even when a URL was given.
  if (!outboxDir_.empty()) std::filesystem::create_directories(outboxDir_);
}

std::string Mailer::compose(const Mail& mail) const {
  // With no "@" in the sender address, find returns npos and npos + 1 wraps to 0, so the whole
  // address becomes the Message-ID's domain.
  const std::string domain = addressOf(from_).substr(addressOf(from_).find('@') + 1);
  return "From: " + from_ + "\r\nTo: " + headerValue(mail.to) + "\r\nSubject: " + encodedSubject(mail.subject) +
         "\r\nDate: " + rfc2822Date() + "\r\nMessage-ID: <" + security::randomHex(16) + "@" + domain +
         ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" +
         replaceAll(replaceAll(replaceAll(mail.text, "\r\n", "\n"), "\r", "\n"), "\n", "\r\n") + "\r\n";
}

void Mailer::send(const Mail& mail) const {
  try {
    if (!safeAddress(mail.to)) throw std::runtime_error("the address '" + headerValue(mail.to) + "' is not usable");
    const std::string message = compose(mail);
    if (!outboxDir_.empty()) writeToOutbox(message);
    else if (smtp_) SmtpSession(*smtp_, caFile_, kSmtpTimeout).deliver(addressOf(from_), mail.to, message);
    else throw std::runtime_error("mail is off");
  } catch (const std::exception& e) {
    // Every failure, the unusable address included, is logged with the recipient and then rethrown
    // to the caller.
    std::fprintf(stderr, "vesklar-server: mail to %s not sent: %s\n", headerValue(mail.to).c_str(), e.what());
    throw;
  }
}

// Written under a temporary name and renamed, so a reader never sees half a mail.
void Mailer::writeToOutbox(const std::string& message) const {
  const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  // The microsecond stamp orders files by time of writing, and the random part keeps two mails
  // written in the same microsecond apart.
  const std::string name = std::to_string(stamp) + "-" + security::randomHex(4) + ".eml";
  const auto dir = std::filesystem::path(outboxDir_);
  const auto tmp = dir / ("." + name + ".tmp");
  // O_EXCL makes the open fail instead of overwriting a file that already has this name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write to the outbox " + outboxDir_);
  const bool ok = ::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write to the outbox " + outboxDir_);
  std::filesystem::rename(tmp, dir / name);
}

Mail composeMail(const std::string& to, const std::string& key, const std::string& language,
                 const std::string& link) {
  // The catalogues are parsed once, at the first call; the JSON is built into the program, so a
  // parse error would throw from that call.
  static const auto catalogues = [] {
    std::map<std::string, boost::json::object> out;
    for (std::size_t i = 0; i < kMailCataloguesCount; ++i)
      out.emplace(kMailCatalogues[i].first, boost::json::parse(kMailCatalogues[i].second).as_object());
    return out;
  }();
  auto text = [&](const std::string& field) -> std::string {
    // The requested language is tried first and "ca" after it; for key "reset", the field
    // "subject" is looked up as "reset.subject".
    for (const std::string& lang : {language, std::string("ca")}) {
      auto cat = catalogues.find(lang);
      if (cat == catalogues.end()) continue;
      if (const auto* v = cat->second.if_contains(key + "." + field); v && v->is_string())
        return std::string(v->as_string());
    }
    // With no string found in either catalogue, the key itself is used as the text.
    return key;
  };
  return {to, text("subject"), replaceAll(text("text"), "{{link}}", link)};
}

}  // namespace vesklar::mail
