// The account client's pure parts: the base and its mirror, the readers of
// the service's answers, the error mapping and the installer referral.
#include "ravlen/account.h"

#include <gtest/gtest.h>

#include <set>

#include "ravlen/fatal.h"
#include "test_support.h"

namespace ravlen::account {
namespace {

// The fields are the default base, its mirror and the CA file. The tests here only build clients,
// URLs and values from it and send no request.
const ServiceConfig kService{"https://api.example.test", "https://mirror.example.test", ""};

// A client has a mirror only if its base, with trailing slashes removed, equals the configured
// default base as text.
TEST(AccountClientTest, OnlyTheDefaultBaseHasAMirror) {
  AccountClient slashes("https://api.example.test///", kService);
  EXPECT_EQ(slashes.base(), "https://api.example.test");
  EXPECT_EQ(slashes.mirror(), "https://mirror.example.test");

  // A path, another letter case, an explicit port and another scheme each count as a different
  // base. The comparison does not normalise URLs, so even :443, the default port of https, loses
  // the mirror.
  for (const char* other : {"https://api.example.test/v1", "https://API.example.test", "https://api.example.test:443",
                            "http://api.example.test"}) {
    AccountClient c(other, kService);
    EXPECT_EQ(c.mirror(), std::nullopt) << other;
  }
  // The program's own client: the built-in base is https and has its mirror.
  AccountClient built_in(built_in_service().default_base + "/");
  EXPECT_EQ(built_in.base(), built_in_service().default_base);
  EXPECT_EQ(built_in.mirror(), built_in_service().mirror);
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(built_in.base().rfind("https://", 0), 0u);
  EXPECT_EQ(built_in.mirror()->rfind("https://", 0), 0u);
  EXPECT_EQ(built_in.identity(), std::nullopt);
}

// Only the hardware part that is present is written, so hw has one key here instead of two nulls.
// The keys come out sorted.
TEST(AccountClientTest, MachineIdentityIsKeptAsItsJsonAndMachineText) {
  hwid::MachineIdentity id{"M", "L", {std::nullopt, std::nullopt, "E"}};
  AccountClient c = AccountClient("https://x.test", kService).with_machine_identity(id);
  EXPECT_EQ(c.machine_id(), "M");
  EXPECT_EQ(json::dump(*c.identity()), R"({"hw":{"extra":"E"},"legacy":"L","machine":"M"})");
}

// The host name is trimmed and gets " (Linux)" appended. If nothing is left after trimming, the
// platform name stands alone.
TEST(AccountClientTest, DeviceName) {
  EXPECT_EQ(device_name_from_host("  desk-7 \n"), "desk-7 (Linux)");
  EXPECT_EQ(device_name_from_host(" "), "Linux");
  EXPECT_EQ(device_name_from_host(""), "Linux");
  EXPECT_EQ(kPlatform, "linux");
}

// Code and message are read independently of each other. In the body with "error":5 the code falls
// back to "http" while the message is kept; a body that is not a JSON object loses both, and the
// status is kept in all cases.
TEST(AccountClientTest, ErrorAnswers) {
  struct Case {
    uint16_t status;
    const char* body;
    ApiError expected;
  };
  const Case cases[] = {
      {401, R"({"error":"auth","message":"Session ended"})", {"auth", "Session ended", 401}},
      {401, R"({"error":"revoked"})", {"revoked", "", 401}},
      {502, "<html><body>Bad gateway</body></html>", {"http", "", 502}},
      {400, R"({"error":5,"message":"Wrong code"})", {"http", "Wrong code", 400}},
      {429, R"({"message":null})", {"http", "", 429}},
      {404, "", {"http", "", 404}},
      {500, R"(["auth"])", {"http", "", 500}},
  };
  for (const auto& c : cases) EXPECT_EQ(api_error_from_response(c.status, c.body), c.expected) << c.body;
}

// access_token, expires_in and refresh_token are required; device_id and account may be missing or
// null. Unknown keys such as "other" are ignored.
TEST(AccountClientTest, SessionReader) {
  auto full = read_session(
      R"({"access_token":"A","expires_in":3600,"refresh_token":"R","device_id":"D","account":{"email":"a@b.cd","plan":"pro"},"other":[1]})");
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(*full, (Session{"A", 3600, "R", "D", Me{"a@b.cd"}}));

  // A negative lifetime is accepted as it is: the reader checks the type and range of the number,
  // not its sign.
  auto bare = read_session(R"({"access_token":"A","expires_in":-5,"refresh_token":"R"})");
  ASSERT_TRUE(bare.ok()) << bare.error().text();
  EXPECT_EQ(*bare, (Session{"A", -5, "R", std::nullopt, std::nullopt}));

  auto nulls = read_session(R"({"access_token":"A","expires_in":1,"refresh_token":"R","device_id":null,"account":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(nulls->device_id, std::nullopt);
  EXPECT_EQ(nulls->account, std::nullopt);

  // An empty account object still counts as an account, with an empty email, unlike a null or
  // missing one, which gives nullopt.
  auto no_email = read_session(R"({"access_token":"A","expires_in":1,"refresh_token":"R","account":{}})");
  ASSERT_TRUE(no_email.ok());
  EXPECT_EQ(no_email->account, Me{""});

  // Near misses of a valid session. The lifetime must be written as an integer, so 3.6e3 is
  // refused although it equals 3600, and 9223372036854775808 is 2^63, one more than int64_t can
  // hold. A repeated key refuses the whole body instead of letting one value win.
  const char* refused[] = {
      R"({"access_token":"A","expires_in":3600})",
      R"({"expires_in":3600,"refresh_token":"R"})",
      R"({"access_token":"A","refresh_token":"R"})",
      R"({"access_token":"A","expires_in":3600.5,"refresh_token":"R"})",
      R"({"access_token":"A","expires_in":3.6e3,"refresh_token":"R"})",
      R"({"access_token":"A","expires_in":"3600","refresh_token":"R"})",
      R"({"access_token":"A","expires_in":9223372036854775808,"refresh_token":"R"})",
      R"({"access_token":null,"expires_in":1,"refresh_token":"R"})",
      R"({"access_token":"A","expires_in":1,"refresh_token":"R","device_id":7})",
      R"({"access_token":"A","expires_in":1,"refresh_token":"R","account":"a@b.cd"})",
      R"({"access_token":"A","expires_in":1,"refresh_token":"R","account":{"email":1}})",
      R"({"access_token":"A","access_token":"B","expires_in":1,"refresh_token":"R"})",
      R"(["A",1,"R"])",
      "",
      "not json",
  };
  for (const char* body : refused) {
    auto s = read_session(body);
    EXPECT_FALSE(s.ok()) << body;
    // The error is read only after a failure, so a body accepted by mistake is reported by the
    // line above and the loop goes on.
    if (!s.ok()) {
      EXPECT_FALSE(s.error().text().empty()) << body;
    }
  }
}

// A failed read turns into the email "?", which matches no expected value. A missing email reads
// as empty text, while an explicit null is an error, unlike the optional fields of a session.
TEST(AccountClientTest, ProfileReader) {
  EXPECT_EQ(read_me(R"({"email":"a@b.cd","name":"A"})").value_or(Me{"?"}), Me{"a@b.cd"});
  EXPECT_EQ(read_me(R"({})").value_or(Me{"?"}), Me{""});
  for (const char* body : {"null", R"([])", R"({"email":null})", R"({"email":"a","email":"b"})", ""})
    EXPECT_FALSE(read_me(body).ok()) << body;
}

TEST(AccountClientTest, InstallerReferral) {
  // Only the last path component counts. The code follows ".ref-" and runs up to .exe or .AppImage
  // in either letter case, with an optional number in brackets between them after at most one
  // space. Two spaces, a space after the bracket or a further suffix such as .part give no code.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(C:\Downloads\Setup.ref-abc12 (3).exe)", "ABC12"},
      {"setup.REF-Abc12.AppImage", "ABC12"},
      {"x.ref-abc12(3).exe", "ABC12"},
      {"  /home/u/Downloads/amber.ref-q7w8e9.appimage \n", "Q7W8E9"},
      {"setup.ref-abc12 (\u0663).exe", "ABC12"},  // an Arabic-Indic digit counts as a decimal digit
      {"setup.ref-abcdefghij0123456789.exe", "ABCDEFGHIJ0123456789"},
      {"setup.ref-abcdefghij01234567890.exe", std::nullopt},
      {"x.ref-ab.exe", std::nullopt},
      {"x.ref-abc12.exe.part", std::nullopt},
      {"x.ref-abc12 (3) .exe", std::nullopt},
      {"x.ref-abc12  (3).exe", std::nullopt},
      {"x.ref-abc-1.exe", std::nullopt},
      {"x.ref-abc12.deb", std::nullopt},
      {"/dir.ref-abc12.exe/setup.exe", std::nullopt},
      {"setup.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(referral_from_installer_name(name), code) << name;

  // A code is trimmed and upper-cased, then must have 3 to 20 ASCII letters or digits. The row of
  // letters from a to u has 21 and is one too long.
  const std::pair<const char*, std::optional<std::string>> codes[] = {
      {" abc12 ", "ABC12"}, {"ABC", "ABC"}, {"ab", std::nullopt}, {"abc-1", std::nullopt},
      {"abcdefghijklmnopqrstu", std::nullopt}, {"abcé1", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, code] : codes) EXPECT_EQ(normalize_referral(text), code) << text;
}

TEST(GoogleStartTest, PkceFollowsTheS256Method) {
  // The worked example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  // Stands in for the platform during the test; its random source is made to fail further down.
  testing::FakePlatform platform;
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    Pkce p = new_pkce();
    // Unpadded base64url carries 6 bits per character, so 32 bytes take 43 characters and 16 bytes
    // take 22.
    EXPECT_EQ(p.verifier.size(), 43u);
    EXPECT_EQ(p.challenge, pkce_challenge(p.verifier));
    EXPECT_EQ(p.state.size(), 22u);
    for (const std::string* text : {&p.verifier, &p.challenge, &p.state}) {
      EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << *text;
      // One set collects verifier, challenge and state over all three rounds, so the nine texts
      // must differ from each other within a round as well as between rounds.
      EXPECT_TRUE(seen.insert(*text).second) << *text;
    }
  }

  // If the system gives no random bytes, the call must throw and not return a predictable text; a
  // normal return reaches ADD_FAILURE.
  platform.sysinfo.random_fails = true;
  try {
    (void)random_b64url(16);
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "OS random numbers");
  }
}

// Encoding works on bytes, so the two UTF-8 bytes of "é" become two escapes. A space becomes %20,
// not a plus sign.
TEST(GoogleStartTest, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  EXPECT_EQ(percent_encode("a b+c/d?e&f=g%"), "a%20b%2Bc%2Fd%3Fe%26f%3Dg%25");
  // The length is passed because the text starts with a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

// The pairs are compared in a fixed order. The trailing slash of the base must be gone, or the
// path would begin with two. A referral is normalised first, and "ab", being too short, yields the
// same URL as none.
TEST(GoogleStartTest, StartUrlCarriesSevenPairsAndAValidReferral) {
  const Pkce pkce{"ver", "chal-lenge_1", "st~ate"};
  AccountClient client("https://api.example.test/", kService);
  const std::string prefix = "https://api.example.test/auth/google/start?";
  const std::string pairs =
      "device=1&port=53124&app_state=st~ate&code_challenge=chal-lenge_1&platform=linux"
      "&device_name=desk%207%20%28Linux%29&lang=en";
  EXPECT_EQ(client.google_start_url(pkce, 53124, kPlatform, "desk 7 (Linux)", "en"), prefix + pairs);
  EXPECT_EQ(client.google_start_url(pkce, 53124, kPlatform, "desk 7 (Linux)", "en", " abc12 "), prefix + pairs + "&ref=ABC12");
  EXPECT_EQ(client.google_start_url(pkce, 53124, kPlatform, "desk 7 (Linux)", "en", "ab"), prefix + pairs);
}

}  // namespace
}  // namespace ravlen::account
