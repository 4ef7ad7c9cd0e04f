#include "mail/mailer.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/json.hpp>

#include <chrono>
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
  std::string out;
  for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  return out;
}

std::string encodedSubject(const std::string& subject) {
  std::string b64;
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : headerValue(subject)) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) b64.push_back(table[(buffer >> (bits -= 6)) & 63]);
  }
  if (bits > 0) b64.push_back(table[(buffer << (6 - bits)) & 63]);
  while (b64.size() % 4) b64.push_back('=');
  return "=?UTF-8?B?" + b64 + "?=";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace

Mailer::Mailer(std::string smtpUrl, std::string outboxDir, std::string from)
    : smtpUrl_(std::move(smtpUrl)), outboxDir_(std::move(outboxDir)), from_(std::move(from)) {
  if (!outboxDir_.empty()) std::filesystem::create_directories(outboxDir_);
}

void Mailer::send(const Mail& mail) const {
  std::string message = "From: " + from_ + "\r\nTo: " + headerValue(mail.to) + "\r\nSubject: " +
                        encodedSubject(mail.subject) + "\r\nDate: " + rfc2822Date() +
                        "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                        replaceAll(replaceAll(mail.text, "\r\n", "\n"), "\n", "\r\n") + "\r\n";
  if (!outboxDir_.empty()) writeToOutbox(message);
  else if (!smtpUrl_.empty()) sendSmtp(mail, message);
  else throw std::runtime_error("mail is off");
}

// Written under a temporary name and renamed, so a reader never sees half a mail.
void Mailer::writeToOutbox(const std::string& message) const {
  const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string name = std::to_string(stamp) + "-" + security::randomHex(4) + ".eml";
  const auto dir = std::filesystem::path(outboxDir_);
  const auto tmp = dir / ("." + name + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write to the outbox " + outboxDir_);
  const bool ok = ::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write to the outbox " + outboxDir_);
  std::filesystem::rename(tmp, dir / name);
}

void Mailer::sendSmtp(const Mail& mail, const std::string& message) const {
  namespace asio = boost::asio;
  std::string hostPort = smtpUrl_.substr(7);
  while (!hostPort.empty() && hostPort.back() == '/') hostPort.pop_back();
  const auto colon = hostPort.rfind(':');
  const std::string host = hostPort.substr(0, colon);
  const std::string port = colon == std::string::npos ? "25" : hostPort.substr(colon + 1);
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  asio::connect(socket, asio::ip::tcp::resolver(ioc).resolve(host, port));
  asio::streambuf in;
  auto expect = [&](char code) {
    std::string line;
    do {
      asio::read_until(socket, in, "\r\n");
      std::istream is(&in);
      std::getline(is, line);
    } while (line.size() >= 4 && line[3] == '-');
    if (line.empty() || line[0] != code) throw std::runtime_error("the mail server refused: " + line);
  };
  auto say = [&](const std::string& text, char code) {
    asio::write(socket, asio::buffer(text + "\r\n"));
    expect(code);
  };
  expect('2');
  say("EHLO vesklar", '2');
  say("MAIL FROM:<" + from_.substr(from_.find('<') + 1, from_.find('>') - from_.find('<') - 1) + ">", '2');
  say("RCPT TO:<" + headerValue(mail.to) + ">", '2');
  say("DATA", '3');
  // Dot-stuffing: a line that starts with "." gets another one.
  std::string body = replaceAll("\r\n" + message, "\r\n.", "\r\n..").substr(2);
  say(body + ".", '2');
  say("QUIT", '2');
}

Mail composeMail(const std::string& to, const std::string& key, const std::string& language,
                 const std::string& link) {
  static const auto catalogues = [] {
    std::map<std::string, boost::json::object> out;
    for (std::size_t i = 0; i < kMailCataloguesCount; ++i)
      out.emplace(kMailCatalogues[i].first, boost::json::parse(kMailCatalogues[i].second).as_object());
    return out;
  }();
  auto text = [&](const std::string& field) -> std::string {
    for (const std::string& lang : {language, std::string("ca")}) {
      auto cat = catalogues.find(lang);
      if (cat == catalogues.end()) continue;
      if (const auto* v = cat->second.if_contains(key + "." + field); v && v->is_string())
        return std::string(v->as_string());
    }
    return key;
  };
  return {to, text("subject"), replaceAll(text("text"), "{{link}}", link)};
}

}  // namespace vesklar::mail
