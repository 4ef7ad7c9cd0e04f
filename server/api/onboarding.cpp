// The welcome assistant's record: whether it is still pending, its answers once finished, and the
// FIDE rating profile it offers to fill in from a FIDE ID.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "api/context.h"
#include "api/accounts.h"
#include "api/endpoint.h"
#include "api/preferences.h"
#include "db/values.h"
#include "http/client.h"

namespace vesklar::api {

namespace {

// Limit on the raw body of finish, checked before the body is parsed: 16 × 1024 = 16384 bytes
// pass, and 16385 answer 413.
constexpr std::size_t kAnswersMaxBytes = 16 * 1024;

// Reads the signed-in user's row. The answers come back from the text stored by finish, or as null
// while that column is NULL: skip never writes it, so a user who only skipped gets null answers.
http::Response state(Call& call) {
  auto rows = call.conn.query("SELECT onboarding_pending, onboarding_answers FROM users WHERE id = $1::bigint", {call.user.id});
  boost::json::object answer{{"pending", rows.boolean(0, 0)}};
  // finish stores the request body as it came, so parsing it here returns the object the client
  // sent, unknown keys included.
  answer["answers"] = rows.isNull(0, 1) ? boost::json::value(nullptr) : boost::json::parse(rows.text(0, 1));
  return http::Response::json(200, answer);
}

// Only a JSON string matches, compared exactly: a number, null or a different case ("Player") is
// refused.
bool isOneOf(const boost::json::value& v, std::initializer_list<std::string_view> allowed) {
  if (!v.is_string()) return false;
  for (auto a : allowed)
    if (v.as_string() == a) return true;
  return false;
}

// From 1 to 10 ASCII digits, and not all zeros: "0" and "000" fail, "0123" passes. fideProfile
// applies the same rule to its path parameter.
bool isFideId(const boost::json::value& v) {
  if (!v.is_string()) return false;
  const auto id = v.as_string();
  return !id.empty() && id.size() <= 10 && id.find_first_not_of("0123456789") == boost::json::string::npos &&
         id.find_first_not_of('0') != boost::json::string::npos;
}

// The length limit and the emptiness test apply to the trimmed text, in bytes, so "  " fails. Line
// breaks and tabs are refused even inside the text. Only the check trims: finish stores the body
// unchanged.
bool isShortText(const boost::json::value& v, std::size_t most) {
  if (!v.is_string()) return false;
  const auto text = db::trim(std::string(v.as_string()));
  return !text.empty() && text.size() <= most && text.find_first_of("\r\n\t") == std::string::npos;
}

// At most 20 names of at most 80 bytes each. An empty array passes.
bool isNameList(const boost::json::value& v) {
  if (!v.is_array() || v.as_array().size() > 20) return false;
  for (const auto& name : v.as_array())
    if (!isShortText(name, 80)) return false;
  return true;
}

// `current` (a list in the stored record, or anything else) with `added` after it, without repeats
// (names compared without regard to case), every entry trimmed.
boost::json::array unionOfNames(const boost::json::value* current, const boost::json::array& added) {
  // `seen` holds the lowercased key of each name kept, so the first spelling wins. For example,
  // current ["Magnus"] and added ["magnus ", "Hikaru"] give ["Magnus", "Hikaru"]. Entries that are
  // not strings, or that are blank after trimming, are dropped.
  boost::json::array out;
  std::vector<std::string> seen;
  auto add = [&](const boost::json::value& v) {
    if (!v.is_string()) return;
    const std::string name = db::trim(std::string(v.as_string()));
    if (name.empty()) return;
    const std::string key = lowerAscii(name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;
    seen.push_back(key);
    out.emplace_back(name);
  };
  if (current && current->is_array())
    for (const auto& v : current->as_array()) add(v);
  for (const auto& v : added) add(v);
  return out;
}

// The answers whose meaning the server knows are checked (400 invalid_answer, nothing stored); others
// are kept as sent.
void checkAnswers(const boost::json::object& answers) {
  // The argument is ignored: every refusal is the same 400 invalid_answer, and the throw ends the
  // loop at the first bad key.
  auto bad = [](const char*) { throw http::ApiError(400, "invalid_answer"); };
  // Each key is tested against every rule below, and a key none of them names passes unchecked.
  for (const auto& [key, value] : answers) {
    if (key == "role" && !isOneOf(value, {"player", "coach", "student"})) bad("role");
    if (key == "language" && !(value.is_string() && http::isKnownLanguage(value.as_string()))) bad("language");
    if (key == "boardTheme" && !isOneOf(value, {"classic", "blue", "green", "wood", "coral", "slate"})) bad("boardTheme");
    if (key == "pieceSet" && !isOneOf(value, {"standard", "cburnett", "merida"})) bad("pieceSet");
    if (key == "fideId" && !isFideId(value)) bad("fideId");
    if (key == "fideName" && !isShortText(value, 120)) bad("fideName");
    if ((key == "lichessUsernames" || key == "chesscomUsernames") && !isNameList(value)) bad(key.data());
    // An empty goals array passes, and repeats are not refused. A value that is not an array
    // throws before as_array is reached.
    if (key == "goals") {
      if (!value.is_array() || value.as_array().size() > 10) bad("goals");
      for (const auto& goal : value.as_array())
        if (!isOneOf(goal, {"openings", "tactics", "endgames", "strategy", "calculation", "analysis"})) bad("goals");
    }
  }
  // A fideName sent without a fideId is refused as well.
  if (answers.contains("fideName") && !answers.contains("fideId")) bad("fideId");
}

// The preference fields the answers set; lists of names are added to those the user already has.
boost::json::object preferenceFields(const boost::json::object& answers, const boost::json::object& stored) {
  // Relies on checkAnswers having run first: role is then a string and both name lists are arrays.
  // Only keys present in the answers produce fields, so an answer left out changes no setting.
  boost::json::object fields;
  if (const auto* role = answers.if_contains("role")) {
    fields["userProfile"] = *role;
    // isCoach is true only for the role "coach".
    fields["isCoach"] = role->as_string() == "coach";
  }
  for (const char* key : {"language", "boardTheme", "pieceSet"})
    if (const auto* v = answers.if_contains(key)) fields[key] = *v;
  // When the stored record has no such key, or holds something other than an array, unionOfNames
  // starts from an empty list.
  for (const char* key : {"lichessUsernames", "chesscomUsernames"})
    if (const auto* v = answers.if_contains(key)) fields[key] = unionOfNames(stored.if_contains(key), v->as_array());
  // "This is me": the FIDE list's spelling of the name is how it appears in over-the-board games.
  if (const auto* name = answers.if_contains("fideName"))
    fields["myPlayerNames"] = unionOfNames(stored.if_contains("myPlayerNames"), boost::json::array{*name});
  return fields;
}

http::Response finish(Call& call) {
  // The size check comes before call.body(), so an oversized body is never parsed.
  if (call.req.body.size() > kAnswersMaxBytes) throw http::ApiError(413, "payload_too_large");
  const boost::json::object answers = call.body();
  checkAnswers(answers);
  // The answers and the settings they give are stored together: a failure leaves both as they were.
  const auto fieldsFor = [&](const boost::json::object& stored) { return preferenceFields(answers, stored); };
  mergePreferences(call.conn, call.user.id, fieldsFor, call.req.header("x-client-id"), [&] {
    call.conn.query("UPDATE users SET onboarding_pending = false, onboarding_answers = $2 WHERE id = $1::bigint",
                    {call.user.id, call.req.body});
  });
  return http::Response::json(200, boost::json::object{{"ok", true}});
}

http::Response skip(Call& call) {
  // Clears only the pending flag. Any stored answers stay, and finish can still be called later.
  call.conn.query("UPDATE users SET onboarding_pending = false WHERE id = $1::bigint", {call.user.id});
  return http::Response::json(200, boost::json::object{{"ok", true}});
}

// --- FIDE rating profiles, read from the public profile page ---

std::string decodeEntities(const std::string& text) {
  // Only the named entities amp, lt, gt, quot, apos and nbsp, and numeric ones, are decoded.
  // Anything else leaves its '&' in place and the rest of it is copied as plain text. For example,
  // "&#x41;" reads "41" in base 16 as 65 and gives "A". "&#233;" gives the two bytes C3 A9, and
  // "&copy;" stays as it is.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const auto semi = text.find(';', i);
    // A ';' more than 8 characters past the '&' does not count, which limits an entity name to 7
    // characters.
    if (semi == std::string::npos || semi - i > 8) {
      out.push_back('&');
      continue;
    }
    const std::string name = text.substr(i + 1, semi - i - 1);
    unsigned long code = 0;
    if (name == "amp") code = '&';
    else if (name == "lt") code = '<';
    else if (name == "gt") code = '>';
    else if (name == "quot") code = '"';
    else if (name == "apos" || name == "#39") code = '\'';
    else if (name == "nbsp") code = ' ';
    else if (name.size() > 1 && name[0] == '#') code = std::strtoul(name.c_str() + 1 + (name[1] == 'x'), nullptr, name[1] == 'x' ? 16 : 10);
    // Unknown names leave code at 0, and numbers above the Unicode range are refused; both keep
    // the text literal.
    if (code == 0 || code > 0x10FFFF) {
      out.push_back('&');
      continue;
    }
    // UTF-8 of the code point.
    if (code < 0x80) out.push_back(static_cast<char>(code));
    else if (code < 0x800) out += {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    else if (code < 0x10000)
      out += {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
              static_cast<char>(0x80 | (code & 0x3F))};
    else
      out += {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    // Jumps to the ';', so the loop's ++i resumes just after the entity.
    i = semi;
  }
  return out;
}

// The text inside the element whose class list holds `cls`, from `from` on, tags removed and
// spaces squeezed; "" when there is none.
std::string elementText(const std::string& html, const std::string& cls, std::size_t from = 0,
                        std::size_t* end = nullptr) {
  std::size_t pos = from;
  for (;;) {
    // Each hit is tested; a hit that fails the test moves the search past it (see the end of this
    // loop).
    pos = html.find(cls, pos);
    if (pos == std::string::npos) return {};
    // A match at the very end of the html is treated as if a quote followed it.
    const char next = pos + cls.size() < html.size() ? html[pos + cls.size()] : '"';
    const auto tagStart = html.rfind('<', pos);
    // Only a whole class name inside a tag counts ("..._gray" must not match "..._grayish").
    const auto lastClose = html.rfind('>', pos);
    // The match lies inside a tag when the last '<' before it comes after the last '>' before it.
    if ((next == '"' || next == ' ' || next == '\'') && tagStart != std::string::npos &&
        (lastClose == std::string::npos || lastClose < tagStart))
      break;
    pos += cls.size();
  }
  const auto open = html.find('>', pos);
  // The text ends at the first "</div>" after the opening tag, so a nested div cuts it short.
  const auto close = html.find("</div>", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  // The caller gets the close position, so it can search on from there.
  if (end) *end = close;
  std::string text;
  bool inTag = false;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (html[i] == '<') inTag = true;
    else if (html[i] == '>') { inTag = false; text.push_back(' '); }
    else if (!inTag) text.push_back(html[i] == '\n' || html[i] == '\t' || html[i] == '\r' ? ' ' : html[i]);
  }
  // Entities are decoded only after the tags are removed, so a decoded "&lt;" stays text and never
  // opens a tag. nbsp becomes a space and is squeezed below.
  text = decodeEntities(text);
  std::string squeezed;
  // Leading spaces are dropped and runs of spaces become one, then trailing ones are cut: " A   B
  // " gives "A B".
  for (char c : text)
    if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed.push_back(c);
  while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
  return squeezed;
}

// The value of an information row ("Federation:", "FIDE title:").
std::string infoRow(const std::string& html, const std::string& label) {
  // Walks the row headers in page order. Each pass starts at the previous header's close, so every
  // header is looked at once.
  for (std::size_t pos = 0;;) {
    std::size_t end = 0;
    const std::string header = elementText(html, "profile-top-info__block__row__header", pos, &end);
    // elementText leaves end at 0 when no header is left, so a missing label gives "".
    if (end == 0) return {};
    // The label only has to begin the header ("Federation" matches "Federation:"). The data is the
    // first data element after that header.
    if (header.starts_with(label)) return elementText(html, "profile-top-info__block__row__data", end);
    pos = end;
  }
}

// A rating box: "std 2830", "rapid Not rated"; the number or null.
boost::json::value rating(const std::string& html, const std::string& colourClass) {
  // Takes the first element with this colour class and keeps its first run of digits. "std 2830"
  // gives 2830, and "rapid Not rated" has no digit, so it gives null.
  const std::string text = elementText(html, colourClass);
  const auto digits = text.find_first_of("0123456789");
  if (digits == std::string::npos) return nullptr;
  return std::stoi(text.substr(digits, text.find_first_not_of("0123456789", digits) - digits));
}

boost::json::value textOrNull(const std::string& text) {
  // "", "None" and "-" all mean the page has no value.
  if (text.empty() || text == "None" || text == "-") return nullptr;
  return boost::json::value(text);
}

http::Response fideProfile(Context& ctx, http::Request& req) {
  const std::string& fideId = req.params.at(0);
  // Same id rule as isFideId: 1 to 10 digits, not all zeros, else 400.
  if (fideId.empty() || fideId.size() > 10 || fideId.find_first_not_of("0123456789") != std::string::npos ||
      fideId.find_first_not_of('0') == std::string::npos)
    throw http::ApiError(400, "invalid_fide_id");
  {
    // The connection is returned to the pool before the fetch, so none is held during a request
    // that may take up to 15 seconds.
    auto conn = ctx.pool.acquire();
    requireUser(ctx, *conn, req);  // not an open relay to the FIDE site
  }
  http::ClientResponse page;
  // A transport failure is logged and answers 502.
  try {
    page = http::fetch("GET", ctx.options.fideUrl + "/profile/" + fideId, {{"Accept", "text/html"}}, "",
                       std::chrono::seconds(15));
  } catch (const http::TransportError& e) {
    std::fprintf(stderr, "vesklar-server: the FIDE site is unreachable: %s\n", e.what());
    throw http::ApiError(502, "fide_unreachable");
  }
  // Unknown ids get a 404, or a page (or a redirect to one) without a profile.
  if (page.status == 404) throw http::ApiError(404, "fide_not_found");
  // Apart from 404: a 5xx answer, or any status that is neither 200 nor 3xx (such as 403), answers
  // 502. A 3xx goes on to the name check below and so ends in 404.
  if (page.status >= 500 || (page.status != 200 && (page.status < 300 || page.status >= 400))) {
    std::fprintf(stderr, "vesklar-server: the FIDE site answered %d for profile %s\n", page.status, fideId.c_str());
    throw http::ApiError(502, "fide_unreachable");
  }
  // Only a 200 page is parsed. A page without the title element is taken as an unknown id.
  const std::string name = page.status == 200 ? elementText(page.body, "profile-top-title") : "";
  if (name.empty()) throw http::ApiError(404, "fide_not_found");
  return http::Response::json(200, boost::json::object{
                                       {"fideId", fideId},
                                       {"name", name},
                                       {"federation", textOrNull(infoRow(page.body, "Federation"))},
                                       {"title", textOrNull(infoRow(page.body, "FIDE title"))},
                                       {"standard", rating(page.body, "profile-top-rating-data_gray")},
                                       {"rapid", rating(page.body, "profile-top-rating-data_red")},
                                       {"blitz", rating(page.body, "profile-top-rating-data_blue")},
                                   });
}

}  // namespace

// The FIDE route uses endpoint because fideProfile checks the user itself, on a connection it
// releases before the fetch.
void registerOnboardingRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/onboarding", signedIn(ctx, state));
  router.add("POST", "/api/onboarding/finish", signedIn(ctx, finish));
  router.add("POST", "/api/onboarding/skip", signedIn(ctx, skip));
  router.add("GET", "/api/onboarding/fide/{fideId}", endpoint(ctx, fideProfile));
}

}  // namespace vesklar::api
