// The FIDE rating profile offered at onboarding, read from a stand-in for the FIDE ratings site.

#include <gtest/gtest.h>

#include "standins.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

// The parts of a FIDE profile page the server reads, as the site writes them.
const char* const kProfilePage = R"(<!DOCTYPE html><html><body>
<div class="row"><div class="col-lg-8 profile-top-title">Garc&#237;a, N&#xfa;ria &amp; Co</div></div>
<div class="profile-top-rating-data profile-top-rating-data_gray">
  <span class="profile-top-rating-dataDesc">std</span> 2431 </div>
<div class="profile-top-rating-data profile-top-rating-data_red">
  <span class="profile-top-rating-dataDesc">rapid</span> Not rated </div>
<div class="profile-top-rating-data profile-top-rating-data_blue">
  <span class="profile-top-rating-dataDesc">blitz</span> 2388 </div>
<div class="profile-top-info__block__row">
  <div class="profile-top-info__block__row__header">Federation:</div>
  <div class="profile-top-info__block__row__data">Spain</div></div>
<div class="profile-top-info__block__row">
  <div class="profile-top-info__block__row__header">FIDE title:</div>
  <div class="profile-top-info__block__row__data">International Master</div></div>
</body></html>)";

// The test registers a user, reads one full profile through the onboarding endpoint, then walks a
// table of ids. Each id must give its own status and error code. The last check runs without a
// token.
TEST(FideProfile, ReadsTheRatingsAndSaysClearlyWhatWentWrong) {
  // The handler decides by request target alone and ignores the method. Each branch drives one row
  // of the table below.
  HttpStandIn fide([](const std::string&, const std::string& target) -> HttpStandIn::Reply {
    if (target == "/profile/2200001") return {200, "text/html", kProfilePage, false};
    if (target == "/profile/404") return {404, "text/html", "<html>not found</html>", false};
    // A 200 page without any profile markup must be reported as not found, not as an empty
    // profile.
    if (target == "/profile/999999") return {200, "text/html", "<html><body>No player</body></html>", false};
    if (target == "/profile/500") return {500, "text/html", "oops", false};
    // Every other target, "/profile/7" among them, has its connection closed with no reply. The
    // table expects that to come back as fide_unreachable.
    return {200, "text/html", "", true};  // hangs up
  });
  // API port 0 lets the server pick a free port, which base() later reports.
  ServerProcess cloud({"--mode", "cloud", "--api-port", "0", "--fide-url", fide.base() + "/"});
  // waitReady gives 0 when the server did not come up; its output is printed to show why.
  ASSERT_NE(cloud.waitReady(), 0u) << cloud.output();
  const std::string api = cloud.base() + "/api";
  ASSERT_EQ(call("POST", api + "/auth/register",
                 object{{"name", "Núria García"}, {"email", "nuria@example.com"}, {"password", "nuria password"}})
                .status,
            201);
  const std::string token(call("POST", api + "/auth/login",
                               object{{"login", "nuria@example.com"}, {"password", "nuria password"}})
                              .json.at("token")
                              .as_string());

  auto profile = call("GET", api + "/onboarding/fide/2200001", nullptr, token);
  ASSERT_EQ(profile.status, 200) << profile.body;
  // "rapid" is null because the page says "Not rated" there. The name is the page title with its
  // character references resolved.
  EXPECT_EQ(profile.json, boost::json::parse(R"({"fideId":"2200001","name":"García, Núria & Co","federation":"Spain",
      "title":"International Master","standard":2431,"rapid":null,"blitz":2388})"));

  struct Case {
    const char* id;
    int status;
    const char* code;
  };
  // "12ab", "12345678901" (eleven digits), "0" and an encoded path are refused before any request.
  // An upstream 404 and a page without a profile both give 404, while an upstream 500 and a
  // hang-up both give 502.
  for (const auto& c : std::vector<Case>{{"12ab", 400, "invalid_fide_id"},
                                         {"12345678901", 400, "invalid_fide_id"},
                                         {"0", 400, "invalid_fide_id"},
                                         {"..%2F..%2Fetc", 400, "invalid_fide_id"},
                                         {"404", 404, "fide_not_found"},
                                         {"999999", 404, "fide_not_found"},
                                         {"500", 502, "fide_unreachable"},
                                         {"7", 502, "fide_unreachable"}}) {
    auto answer = call("GET", api + "/onboarding/fide/" + c.id, nullptr, token);
    EXPECT_EQ(answer.status, c.status) << c.id;
    EXPECT_EQ(answer.code(), c.code) << c.id;
  }
  // Without a bearer token the endpoint answers 401.
  EXPECT_EQ(call("GET", api + "/onboarding/fide/2200001").status, 401);
}

}  // namespace
}  // namespace vesklar::test
