#pragma once

#include <string>

namespace vesklar::mail {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
};

// Sends mail through an SMTP server (smtp://host:port, no authentication: a relay on the same
// network) or, without one, writes each mail as a file into an outbox folder. With neither, mail is
// off and callers tell the user so.
class Mailer {
 public:
  Mailer(std::string smtpUrl, std::string outboxDir, std::string from);
  bool enabled() const { return !smtpUrl_.empty() || !outboxDir_.empty(); }
  // Throws when the mail could not be handed over.
  void send(const Mail& mail) const;

 private:
  void writeToOutbox(const std::string& message) const;
  void sendSmtp(const Mail& mail, const std::string& message) const;
  std::string smtpUrl_;
  std::string outboxDir_;
  std::string from_;
};

// Texts of the mails, by key ("reset", "verify") and language, with {{link}} filled in.
Mail composeMail(const std::string& to, const std::string& key, const std::string& language,
                 const std::string& link);

}  // namespace vesklar::mail
