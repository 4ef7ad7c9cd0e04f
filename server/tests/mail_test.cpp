// Mail through a real SMTP conversation with a stand-in mail server on 127.0.0.1: plain, STARTTLS
// and implicit TLS with a certificate the test makes, AUTH PLAIN and LOGIN, dot-stuffing, refusals.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "mail/mailer.h"
#include "security/crypto.h"
#include "standins.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

// One mail server that takes connections one after another. What it offers and refuses is set
// per test; what it receives is kept.
class SmtpStandIn {
 public:
  enum class Tls { None, StartTls, Implicit };
  struct Settings {
    Tls tls = Tls::None;
    std::string auth;          // "AUTH PLAIN LOGIN" line offered, "" for none
    std::string refuseRcpt;    // a reply that refuses RCPT TO, "" to accept
  };
  struct Received {
    std::vector<std::string> commands;  // as sent, AUTH lines decoded
    std::string data;                   // the DATA section, exactly as sent (before unstuffing)
    bool encrypted = false;
  };

  SmtpStandIn(Settings settings, const Certificate& cert) : settings_(std::move(settings)) {
    tls_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(tls_, cert.certFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(tls_, cert.keyFile.c_str(), SSL_FILETYPE_PEM);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SmtpStandIn() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    SSL_CTX_free(tls_);
  }
  unsigned port() const { return port_; }
  // The conversations held so far, once at least `count` have ended (waits up to 20 s).
  std::vector<Received> received(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::seconds(20), [&] { return sessions_.size() >= count; });
    return sessions_;
  }

 private:
  struct Conn {
    int fd;
    SSL* ssl = nullptr;
    std::string pending;
    void send(const std::string& text) {
      if (ssl) SSL_write(ssl, text.data(), static_cast<int>(text.size()));
      else (void)!write(fd, text.data(), text.size());
    }
    std::optional<std::string> line() {
      for (;;) {
        const auto eol = pending.find("\r\n");
        if (eol != std::string::npos) {
          std::string out = pending.substr(0, eol);
          pending.erase(0, eol + 2);
          return out;
        }
        char buffer[4096];
        const int n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : static_cast<int>(read(fd, buffer, sizeof buffer));
        if (n <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
    }
  };

  void serve() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      Conn conn{fd, nullptr, {}};
      Received got;
      converse(conn, got);
      if (conn.ssl) SSL_free(conn.ssl);
      close(fd);
      std::lock_guard lock(mutex_);
      sessions_.push_back(std::move(got));
      ended_.notify_all();
    }
  }

  bool startTls(Conn& conn, Received& got) {
    conn.ssl = SSL_new(tls_);
    SSL_set_fd(conn.ssl, conn.fd);
    if (SSL_accept(conn.ssl) != 1) return false;
    got.encrypted = true;
    return true;
  }

  void converse(Conn& conn, Received& got) {
    if (settings_.tls == Tls::Implicit && !startTls(conn, got)) return;
    conn.send("220 stand-in ESMTP\r\n");
    while (auto line = conn.line()) {
      std::string upper = line->substr(0, 10);
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      got.commands.push_back(*line);
      if (upper.starts_with("EHLO")) {
        std::string caps = "250-stand-in\r\n250-8BITMIME\r\n";
        if (settings_.tls == Tls::StartTls && !conn.ssl) caps += "250-STARTTLS\r\n";
        if (!settings_.auth.empty()) caps += "250-" + settings_.auth + "\r\n";
        conn.send(caps + "250 SIZE 1000000\r\n");
      } else if (upper.starts_with("STARTTLS")) {
        conn.send("220 go ahead\r\n");
        if (!startTls(conn, got)) return;
      } else if (upper.starts_with("AUTH PLAIN")) {
        got.commands.back() = "AUTH PLAIN " + security::base64Decode(line->substr(11)).value_or("?");
        conn.send("235 ok\r\n");
      } else if (upper.starts_with("AUTH LOGIN")) {
        conn.send("334 VXNlcm5hbWU6\r\n");
        auto user = conn.line();
        conn.send("334 UGFzc3dvcmQ6\r\n");
        auto password = conn.line();
        if (!user || !password) return;
        got.commands.back() = "AUTH LOGIN " + security::base64Decode(*user).value_or("?") + " " +
                              security::base64Decode(*password).value_or("?");
        conn.send("235 ok\r\n");
      } else if (upper.starts_with("MAIL")) {
        conn.send("250 ok\r\n");
      } else if (upper.starts_with("RCPT")) {
        conn.send(settings_.refuseRcpt.empty() ? "250 ok\r\n" : settings_.refuseRcpt + "\r\n");
      } else if (upper.starts_with("DATA")) {
        conn.send("354 end with .\r\n");
        while (auto dataLine = conn.line()) {
          if (*dataLine == ".") break;
          got.data += *dataLine + "\r\n";
        }
        conn.send("250 queued\r\n");
      } else if (upper.starts_with("QUIT")) {
        conn.send("221 bye\r\n");
        return;
      } else {
        conn.send("502 unknown\r\n");
      }
    }
  }

  Settings settings_;
  SSL_CTX* tls_ = nullptr;
  int listener_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<Received> sessions_;
};

// Lines of a DATA section as the reader gets them, the leading dot of stuffed lines removed.
std::string unstuffed(const std::string& data) {
  std::string out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    auto eol = data.find("\r\n", pos);
    std::string line = data.substr(pos, eol - pos);
    if (line.starts_with(".")) line.erase(0, 1);
    out += line + "\n";
    pos = eol + 2;
  }
  return out;
}

struct MailTest : ::testing::Test {
  // A client that hangs up mid-conversation must not take the stand-in (and the test) down with it.
  MailTest() { std::signal(SIGPIPE, SIG_IGN); }
  TempDir dir;
  Certificate cert = selfSignedCertificate(dir.path);
};

TEST_F(MailTest, DeliversOverEachKindOfConnection) {
  struct Case {
    const char* name;
    SmtpStandIn::Tls tls;
    const char* scheme;
    const char* auth;
    std::string expectedAuth;
  };
  const std::vector<Case> cases = {
      {"plain, no auth", SmtpStandIn::Tls::None, "smtp://", "", ""},
      {"plain to this computer, AUTH PLAIN", SmtpStandIn::Tls::None, "smtp://relay%40x:p%3Ass@", "AUTH PLAIN LOGIN",
       std::string("AUTH PLAIN ") + '\0' + "relay@x" + '\0' + "p:ss"},
      {"STARTTLS, AUTH PLAIN", SmtpStandIn::Tls::StartTls, "smtp+starttls://mailer:secret@", "AUTH LOGIN PLAIN",
       std::string("AUTH PLAIN ") + '\0' + "mailer" + '\0' + "secret"},
      {"implicit TLS, AUTH LOGIN", SmtpStandIn::Tls::Implicit, "smtps://mailer:secret@", "AUTH LOGIN",
       "AUTH LOGIN mailer secret"},
  };
  for (const auto& c : cases) {
    SmtpStandIn server({c.tls, c.auth, ""}, cert);
    mail::Mailer mailer(std::string(c.scheme) + "127.0.0.1:" + std::to_string(server.port()), "",
                        "Vesklar <no-reply@vesklar.app>", cert.certFile);
    const std::string text = "Line one\n.starts with a dot\n..two dots\n.\nlast";
    ASSERT_NO_THROW(mailer.send({"anna@example.com", "Benvinguda a vesklar — confirma el correu ✓ 日本語の件名テスト", text}))
        << c.name;
    const auto sessions = server.received();
    ASSERT_EQ(sessions.size(), 1u) << c.name;
    const auto& got = sessions[0];
    EXPECT_EQ(got.encrypted, c.tls != SmtpStandIn::Tls::None) << c.name;
    if (c.tls == SmtpStandIn::Tls::StartTls) {
      // Nothing but EHLO and STARTTLS may pass before encryption.
      ASSERT_GE(got.commands.size(), 3u);
      EXPECT_EQ(got.commands[1], "STARTTLS") << c.name;
    }
    const bool authenticated =
        std::find(got.commands.begin(), got.commands.end(), c.expectedAuth) != got.commands.end();
    EXPECT_EQ(authenticated, !c.expectedAuth.empty()) << c.name;
    EXPECT_NE(std::find(got.commands.begin(), got.commands.end(), "RCPT TO:<anna@example.com>"), got.commands.end());
    // Dot-stuffed on the wire, the same text for the reader.
    EXPECT_NE(got.data.find("\r\n..starts with a dot\r\n...two dots\r\n..\r\nlast\r\n"), std::string::npos)
        << c.name << "\n" << got.data;
    EXPECT_NE(unstuffed(got.data).find("\n.starts with a dot\n..two dots\n.\nlast\n"), std::string::npos);
    // Long UTF-8 subjects become several encoded words, none longer than 75 characters.
    const auto subject = got.data.find("Subject: ");
    const std::string header = got.data.substr(subject, got.data.find("\r\nDate:") - subject);
    std::string decoded;
    for (std::size_t pos = header.find("=?UTF-8?B?"); pos != std::string::npos; pos = header.find("=?UTF-8?B?", pos)) {
      const auto end = header.find("?=", pos + 10);
      EXPECT_LE(end + 2 - pos, 75u) << header;
      decoded += security::base64Decode(header.substr(pos + 10, end - pos - 10)).value_or("<bad>");
      pos = end;
    }
    EXPECT_EQ(decoded, "Benvinguda a vesklar — confirma el correu ✓ 日本語の件名テスト") << header;
    EXPECT_NE(header.find("\r\n "), std::string::npos) << "folded onto continuation lines";
  }
}

TEST_F(MailTest, RefusalsAreFailuresNeverSuccess) {
  {
    SmtpStandIn server({SmtpStandIn::Tls::None, "", "550 5.1.1 no such mailbox"}, cert);
    mail::Mailer mailer("smtp://127.0.0.1:" + std::to_string(server.port()), "", "Vesklar <no-reply@vesklar.app>");
    try {
      mailer.send({"gone@example.com", "Hi", "text"});
      ADD_FAILURE() << "a refused recipient was reported as sent";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("refused RCPT TO: 550 5.1.1 no such mailbox"), std::string::npos) << e.what();
    }
  }
  {
    // A server that does not offer STARTTLS gets nothing in clear, credentials least of all.
    SmtpStandIn server({SmtpStandIn::Tls::None, "AUTH PLAIN", ""}, cert);
    mail::Mailer mailer("smtp+starttls://u:p@127.0.0.1:" + std::to_string(server.port()), "", "V <v@vesklar.app>");
    EXPECT_THROW(mailer.send({"a@example.com", "Hi", "text"}), std::exception);
    const auto sessions = server.received();
    ASSERT_EQ(sessions.size(), 1u);
    for (const auto& command : sessions[0].commands) EXPECT_FALSE(command.starts_with("AUTH")) << command;
  }
  {
    // A certificate nobody vouches for is refused.
    SmtpStandIn server({SmtpStandIn::Tls::Implicit, "", ""}, cert);
    mail::Mailer mailer("smtps://127.0.0.1:" + std::to_string(server.port()), "", "V <v@vesklar.app>");
    EXPECT_THROW(mailer.send({"a@example.com", "Hi", "text"}), std::exception);
  }
  for (const char* bad : {"http://mail.example", "smtp://", "smtp://u:p@mail.example:25",
                          "smtps://mail.example:99999", "smtp://mail.example/path"})
    EXPECT_TRUE(mail::smtpUrlProblem(bad).has_value()) << bad;
  EXPECT_FALSE(mail::smtpUrlProblem("smtp+starttls://user%40example.com:s%2Fcret@mail.example").has_value());
}

TEST_F(MailTest, TheServerTellsTheCallerWhenAMailCouldNotBeSent) {
  SmtpStandIn server({SmtpStandIn::Tls::StartTls, "AUTH PLAIN", ""}, cert);
  ServerProcess cloud({"--mode", "cloud", "--api-port", "0", "--public-url", "https://vesklar.example", "--smtp",
                       "smtp+starttls://mailer:secret@127.0.0.1:" + std::to_string(server.port()), "--smtp-ca",
                       cert.certFile, "--email-verification", "required"});
  ASSERT_NE(cloud.waitReady(), 0u) << cloud.output();
  auto made = call("POST", cloud.base() + "/api/auth/register",
                   object{{"name", "Mia Riu"}, {"email", "mia@example.com"}, {"password", "mia password"},
                          {"lang", "en"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const auto sessions = server.received();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].encrypted);
  EXPECT_NE(sessions[0].data.find("To: mia@example.com"), std::string::npos);
  EXPECT_NE(sessions[0].data.find("https://vesklar.example/verify-email?token="), std::string::npos);
  EXPECT_NE(sessions[0].data.find("Open this link to confirm"), std::string::npos);

  // A mail server that refuses the address: the sign-up fails plainly and leaves no account behind.
  SmtpStandIn refusing({SmtpStandIn::Tls::None, "", "550 5.7.1 relaying denied"}, cert);
  ServerProcess stuck({"--mode", "cloud", "--api-port", "0", "--smtp",
                       "smtp://127.0.0.1:" + std::to_string(refusing.port()), "--email-verification", "required"});
  ASSERT_NE(stuck.waitReady(), 0u) << stuck.output();
  auto failed = call("POST", stuck.base() + "/api/auth/register",
                     object{{"name", "Nora Pi"}, {"email", "nora@example.com"}, {"password", "nora password"}});
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.code(), "mail_failed");
  auto login = call("POST", stuck.base() + "/api/auth/login",
                    object{{"login", "nora@example.com"}, {"password", "nora password"}});
  EXPECT_EQ(login.code(), "invalid_credentials") << "the failed sign-up must not leave an account";
}

}  // namespace
}  // namespace vesklar::test
