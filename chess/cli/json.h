/*
 * One Json struct stands for every JSON kind: type selects which of the boolean, number, string,
 * array or object fields is meaningful, and each static factory sets the type together with its
 * field.
 */
#pragma once
// A small JSON value, reader and writer for the command-line tool (the core has no JSON).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesklar::cli {

struct Json {
  enum Type { Null, Bool, Number, String, Array, Object };
  Type type = Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  // Members in insertion order; lookups scan linearly.
  std::vector<std::pair<std::string, Json>> object;

  Json() = default;
  static Json null() { return Json(); }
  static Json of(bool b) { Json j; j.type = Bool; j.boolean = b; return j; }
  static Json of(double n) { Json j; j.type = Number; j.number = n; return j; }
  static Json of(int n) { return of(double(n)); }
  static Json of(std::string s) { Json j; j.type = String; j.string = std::move(s); return j; }
  // Without this overload a string literal would convert to bool and pick of(bool).
  static Json of(const char* s) { return of(std::string(s)); }
  static Json arr() { Json j; j.type = Array; return j; }
  static Json obj() { Json j; j.type = Object; return j; }

  bool isNull() const { return type == Null; }
  const Json* get(std::string_view key) const;  // nullptr when absent (not when null)
  Json& set(std::string key, Json value);
  // Does not set type, so call it on a value made by arr(); the returned reference is invalidated
  // by the next push.
  Json& push(Json value) { array.push_back(std::move(value)); return array.back(); }
};

// nullptr-safe accessors
bool has(const Json& o, std::string_view key);
std::string str(const Json& o, std::string_view key, const std::string& fallback = "");

bool parseJson(std::string_view text, Json& out, std::string* error);
void writeJson(const Json& value, std::string& out);
std::string toJson(const Json& value);

}  // namespace vesklar::cli
