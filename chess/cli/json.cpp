/*
 * Reads JSON text into the Json tree and writes it back compactly. Parser is a recursive-descent
 * reader over a string_view with one cursor, and each value call consumes one value and leaves the
 * cursor after it. The first failure's message and offset are kept. Objects stay ordered vectors
 * of pairs, so get is a linear scan and set overwrites an existing key in place. A key repeated in
 * the input therefore keeps its first position and its last value. writeJson walks the tree in
 * stored order.
 */
#include "json.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vesklar/chess/json_text.h"

namespace vesklar::cli {

// Returns the first matching key; the pointer is into the object vector and is invalidated when
// set appends.
const Json* Json::get(std::string_view key) const {
  for (const auto& [k, v] : object)
    if (k == key) return &v;
  return nullptr;
}

// An existing key is overwritten where it stands, keeping member order; otherwise the pair is
// appended.
Json& Json::set(std::string key, Json value) {
  for (auto& [k, v] : object)
    if (k == key) {
      v = std::move(value);
      return v;
    }
  object.emplace_back(std::move(key), std::move(value));
  return object.back().second;
}

bool has(const Json& o, std::string_view key) { return o.get(key) != nullptr; }

// Numbers are rendered with %.15g, so 42 gives "42" and 0.1 gives "0.1"; booleans, null and
// containers give the fallback.
std::string str(const Json& o, std::string_view key, const std::string& fallback) {
  const Json* v = o.get(key);
  if (!v) return fallback;
  if (v->type == Json::String) return v->string;
  if (v->type == Json::Number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v->number);
    return buf;
  }
  return fallback;
}

namespace {

struct Parser {
  std::string_view s;
  size_t i = 0;
  std::string error;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // Only the first failure is recorded, so the reported offset is where parsing first went wrong,
  // not where outer levels gave up.
  bool fail(const char* msg) {
    if (error.empty()) error = std::string(msg) + " at " + std::to_string(i);
    return false;
  }
  // Encodes a code point as 1 to 4 UTF-8 bytes, e.g. 0xE9 becomes 0xC3 0xA9.
  static void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(unsigned& v) {
    if (i + 4 > s.size()) return fail("bad escape");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
      else return fail("bad escape");
    }
    return true;
  }
  // Called with i on the opening quote; unescaped bytes are copied as they are.
  bool string(std::string& out) {
    ++i;  // opening quote
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) return fail("bad string");
      char e = s[i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
            i += 2;
            unsigned lo = 0;
            if (!hex4(lo)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          utf8(out, cp);
          break;
        }
        default: return fail("bad escape");
      }
    }
    if (i >= s.size()) return fail("unterminated string");
    ++i;
    return true;
  }
  bool value(Json& out, int depth) {
    // The depth cap bounds recursion on deeply nested input.
    if (depth > 200) return fail("too deep");
    ws();
    if (i >= s.size()) return fail("unexpected end");
    char c = s[i];
    if (c == '{') {
      out = Json::obj();
      ++i;
      ws();
      if (i < s.size() && s[i] == '}') return ++i, true;
      while (true) {
        ws();
        if (i >= s.size() || s[i] != '"') return fail("expected key");
        std::string key;
        if (!string(key)) return false;
        ws();
        if (i >= s.size() || s[i] != ':') return fail("expected ':'");
        ++i;
        Json v;
        if (!value(v, depth + 1)) return false;
        // Through set, so a duplicate key overwrites the earlier value.
        out.set(std::move(key), std::move(v));
        ws();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == '}') return ++i, true;
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      out = Json::arr();
      ++i;
      ws();
      if (i < s.size() && s[i] == ']') return ++i, true;
      while (true) {
        Json v;
        if (!value(v, depth + 1)) return false;
        out.push(std::move(v));
        ws();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == ']') return ++i, true;
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      out = Json::of(std::string());
      return string(out.string);
    }
    if (s.compare(i, 4, "true") == 0) return i += 4, out = Json::of(true), true;
    if (s.compare(i, 5, "false") == 0) return i += 5, out = Json::of(false), true;
    if (s.compare(i, 4, "null") == 0) return i += 4, out = Json(), true;
    std::string num;
    // Any run of digits, signs, dots and exponent letters is collected; strtod must consume all of
    // it, so "1.2.3" or a lone "-" fails as a bad number.
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '+' || s[i] == '.' ||
                            s[i] == 'e' || s[i] == 'E'))
      num += s[i++];
    if (num.empty()) return fail("unexpected character");
    char* end = nullptr;
    double d = std::strtod(num.c_str(), &end);
    if (end != num.c_str() + num.size()) return fail("bad number");
    out = Json::of(d);
    return true;
  }
};

}  // namespace

// On failure, out may hold a partial value, and error is written only if it is non-null.
bool parseJson(std::string_view text, Json& out, std::string* error) {
  Parser p{text, 0, {}};
  if (!p.value(out, 0)) {
    if (error) *error = p.error;
    return false;
  }
  p.ws();
  // Trailing whitespace is allowed, anything else is rejected.
  if (p.i != text.size()) {
    if (error) *error = "trailing text at " + std::to_string(p.i);
    return false;
  }
  return true;
}

void writeJson(const Json& v, std::string& out) {
  switch (v.type) {
    case Json::Null: out += "null"; break;
    case Json::Bool: out += v.boolean ? "true" : "false"; break;
    case Json::Number: {
      // NaN and infinities have no JSON form, so they are written as null.
      if (!std::isfinite(v.number)) {
        out += "null";
        break;
      }
      char buf[32];
      // Integral values below 1e15 in magnitude print as integers, e.g. 3.0 as "3"; others use 17
      // significant digits, enough to read back the same double.
      if (v.number == std::floor(v.number) && std::fabs(v.number) < 1e15) {
        out += std::to_string(static_cast<long long>(v.number));
        break;
      }
      std::snprintf(buf, sizeof buf, "%.17g", v.number);
      out += buf;
      break;
    }
    case Json::String: chess::appendJsonString(out, v.string); break;
    case Json::Array:
      out += '[';
      for (size_t k = 0; k < v.array.size(); ++k) {
        if (k) out += ',';
        writeJson(v.array[k], out);
      }
      out += ']';
      break;
    case Json::Object:
      out += '{';
      for (size_t k = 0; k < v.object.size(); ++k) {
        if (k) out += ',';
        chess::appendJsonString(out, v.object[k].first);
        out += ':';
        writeJson(v.object[k].second, out);
      }
      out += '}';
      break;
  }
}

std::string toJson(const Json& value) {
  std::string out;
  writeJson(value, out);
  return out;
}

}  // namespace vesklar::cli
