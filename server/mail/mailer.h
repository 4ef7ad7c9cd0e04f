#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vesklar::mail {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
};

// A mail server address:
//   smtp://[user:password@]host[:25]            plain SMTP (credentials only to a server on this computer)
//   smtp+starttls://[user:password@]host[:587]  upgraded with STARTTLS before anything else is said
//   smtps://[user:password@]host[:465]          TLS from the first byte
// User and password are percent-encoded; with them the server is asked for AUTH PLAIN (or LOGIN).
struct SmtpUrl {
  enum class Security { Plain, StartTls, Tls };
  Security security = Security::Plain;
  std::string host;
  std::string port;
  std::string user;
  std::string password;
};
std::optional<SmtpUrl> parseSmtpUrl(const std::string& url, std::string* problem = nullptr);
// What is wrong with an --smtp value; nothing when it is usable.
std::optional<std::string> smtpUrlProblem(const std::string& url);

// Sends mail through an SMTP server or, without one, writes each mail as a file into an outbox
// folder. With neither, mail is off and callers tell the user so.
class Mailer {
 public:
  // `caFile`: certificates trusted for the mail server besides the system's (a private relay).
  Mailer(std::string smtpUrl, std::string outboxDir, std::string from, std::string caFile = {});
  bool enabled() const { return smtp_.has_value() || !outboxDir_.empty(); }
  // Returns once the mail server accepted the mail (or the file is on disk); throws otherwise, after
  // logging why.
  void send(const Mail& mail) const;

 private:
  std::string compose(const Mail& mail) const;
  void writeToOutbox(const std::string& message) const;
  std::optional<SmtpUrl> smtp_;
  std::string outboxDir_;
  std::string from_;
  std::string caFile_;
};

// Texts of the mails, by key ("reset", "verify") and language, with {{link}} filled in.
Mail composeMail(const std::string& to, const std::string& key, const std::string& language,
                 const std::string& link);

}  // namespace vesklar::mail
