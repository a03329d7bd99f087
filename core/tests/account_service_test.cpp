// The account client against a loopback account service over HTTPS: the
// API host and its regional mirror, each on its own port, with certificates
// from a CA made for the test. Every request is recorded as it arrived.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "fake_account_service.h"
#include "ravlen/account.h"
#include "test_support.h"

namespace ravlen::account {
namespace {

using testing::RecordedRequest;
using testing::Reply;

using testing::FakeAccountService;

// This body and kSession below describe the same session, and the sign-in tests compare one with
// the other, so a change to either needs the same change in its partner.
const char* kSessionJson =
    R"({"access_token":"acc-1","expires_in":3600,"refresh_token":"ref-2","device_id":"dev-3","account":{"email":"a@b.cd"}})";
// The fields stand in the order access token, lifetime in seconds, refresh token, device id,
// account. All five are filled, so a reader that loses an optional one fails the comparison.
const Session kSession{"acc-1", 3600, "ref-2", "dev-3", Me{"a@b.cd"}};

// The three hardware hashes are given in the order sys, board, extra, while the expected JSON
// below lists them sorted by key as board, extra, sys. Distinct values make a swapped pair
// visible.
const hwid::MachineIdentity kIdentity{"fp-hash", "legacy-hash", {"sys-h", "board-h", "extra-h"}};

// A set drops the order and any repeats, so comparing it checks which headers were sent and leaves
// their values to separate checks.
std::set<std::string> header_names(const RecordedRequest& r) {
  std::set<std::string> names;
  for (const auto& [k, v] : r.headers) names.insert(k);
  return names;
}

// Compared for equality and not as a subset: one more header on a POST, such as Authorization or
// X-Machine, fails the test.
const std::set<std::string> kPostHeaders = {"Host", "User-Agent", "Accept", "Content-Type", "Content-Length"};

// GoogleTest builds a new fixture for each test, so scripted answers and recorded requests do not
// pass from one test to the next. Within a test the requests pile up until the server's list is
// cleared.
class AccountServiceTest : public ::testing::Test {
 protected:
  FakeAccountService service;
  // Uses EXPECT and not ASSERT because GoogleTest's ASSERT macros need a function that returns
  // void. With no request recorded it hands back a default one, so that back() is not called on an
  // empty vector and the caller's checks fail normally.
  RecordedRequest only_request(const testing::FakeHttpsServer& server) {
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.back();
  }
};

// One table drives the three sign-in calls. Whole bodies are compared as text, which fixes the key
// order as well as the values.
TEST_F(AccountServiceTest, SignInCallsSendSortedBodiesAndReadTheSession) {
  service.answer("POST /api/account/login/start", {200, R"({"sent":true})", {}});
  service.answer("POST /api/account/login/verify", {200, kSessionJson, {}});
  service.answer("POST /api/account/google/exchange", {200, kSessionJson, {}});
  AccountClient client = service.client();
  // A second client with an identity, so that the table holds both bodies that carry the hw,
  // legacy and machine keys and bodies that must leave them out.
  AccountClient with_id = service.client().with_machine_identity(kIdentity);

  // Each call reduces its own result type to a bool, which lets calls with different return types
  // share one table.
  struct Case {
    const char* name;
    std::function<bool()> call;
    const char* target;
    std::string body;
  };
  // The lambdas hold references to the two clients, which outlive the table. Bodies containing
  // "(Linux)" followed by a quote use the delimiter j, since the characters )" would end a plain
  // raw string early; adjacent literals are then joined into one body.
  const Case cases[] = {
      {"login_start", [&] { return client.login_start("a@b.cd", "ru").ok(); }, "/api/account/login/start",
       R"({"email":"a@b.cd","lang":"ru"})"},
      {"login_verify with identity and referral",
       [&] {
         // The referral is given as " abc12 " and must be sent as "ABC12", trimmed and in upper
         // case, together with ref_via. In the next case "abc-1" is refused for its hyphen: both
         // keys disappear, yet the sign-in still goes ahead.
         auto s = with_id.login_verify("a@b.cd", "123456", "desk 7 (Linux)", kPlatform, "en", " abc12 ");
         // The result is tested before it is dereferenced, so a failed call becomes false and is
         // reported under the case name.
         return s.ok() && *s == kSession;
       },
       "/api/account/login/verify",
       R"j({"code":"123456","device_name":"desk 7 (Linux)","email":"a@b.cd",)j"
       R"("hw":{"board":"board-h","extra":"extra-h","sys":"sys-h"},"lang":"en","legacy":"legacy-hash",)"
       R"("machine":"fp-hash","platform":"linux","ref":"ABC12","ref_via":"installer"})"},
      {"login_verify with a refused referral",
       [&] { return client.login_verify("a@b.cd", "123456", "d (Linux)", kPlatform, "en", "abc-1").ok(); },
       "/api/account/login/verify",
       R"j({"code":"123456","device_name":"d (Linux)","email":"a@b.cd","lang":"en","platform":"linux"})j"},
      {"google_exchange",
       [&] {
         // This call takes no referral, so its body has the identity keys but neither ref nor
         // ref_via.
         auto s = with_id.google_exchange("gr-1", "ver-2", "d (Linux)", kPlatform, "ru");
         return s.ok() && *s == kSession;
       },
       "/api/account/google/exchange",
       R"j({"code_verifier":"ver-2","device_name":"d (Linux)","grant":"gr-1",)j"
       R"("hw":{"board":"board-h","extra":"extra-h","sys":"sys-h"},"lang":"ru","legacy":"legacy-hash",)"
       R"("machine":"fp-hash","platform":"linux"})"},
  };
  for (const auto& c : cases) {
    // Drops the requests of the previous case, because only_request expects exactly one. The
    // answers scripted before the loop still serve the later cases.
    service.api.clear();
    EXPECT_TRUE(c.call()) << c.name;
    RecordedRequest r = only_request(service.api);
    EXPECT_EQ(r.method, "POST") << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << c.name;
    // The same set holds for the clients with and without an identity: on a POST the identity
    // travels in the body and adds no header.
    EXPECT_EQ(header_names(r), kPostHeaders) << c.name;
  }
  // The mirror's list is not cleared in the loop, so this one check covers all the cases.
  EXPECT_TRUE(service.mirror.requests().empty());
}

// The client has an identity on purpose: the test shows that these two calls leave it out of both
// the body and the headers.
TEST_F(AccountServiceTest, RefreshAndLogoutSendTheRefreshTokenOnly) {
  service.answer("POST /api/account/refresh", {200, R"({"access_token":"a","expires_in":60,"refresh_token":"r"})", {}});
  // The JSON text null is enough for logout to succeed. An empty 204 is not, as the error table
  // further down shows.
  service.answer("POST /api/account/logout", {200, "null", {}});
  AccountClient client = service.client().with_machine_identity(kIdentity);

  auto session = client.refresh("ref-1");
  ASSERT_TRUE(session.ok()) << session.error().message;
  // The answer has neither device_id nor account, and both must come back as nullopt and not as
  // empty values.
  EXPECT_EQ(*session, (Session{"a", 60, "r", std::nullopt, std::nullopt}));
  EXPECT_TRUE(client.logout("ref-1").ok());

  // Nothing is cleared between the two calls, so the list holds both in the order they were made.
  // The size is asserted first because the lines below index into it.
  auto requests = service.api.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.body, R"({"refresh_token":"ref-1"})") << r.target;
    EXPECT_EQ(header_names(r), kPostHeaders) << r.target;  // neither Authorization nor machine headers
  }
  EXPECT_EQ(requests[0].target, "/api/account/refresh");
  EXPECT_EQ(requests[1].target, "/api/account/logout");
}

// Here the identity goes into headers, as a GET has no body to carry it. The three cases cover a
// full identity, a legacy id alone and none at all.
TEST_F(AccountServiceTest, ProfileRequestCarriesTheTokenAndTheMachineHeaders) {
  // The extra "plan" key must be ignored, since the result is compared with a profile made of the
  // email alone.
  service.answer("GET /api/account/me", {200, R"({"email":"a@b.cd","plan":"pro"})", {}});
  const std::set<std::string> base_headers = {"Host", "User-Agent", "Accept", "Authorization"};
  struct Case {
    const char* name;
    std::optional<hwid::MachineIdentity> identity;
    std::vector<std::pair<std::string, std::string>> machine_headers;
  };
  // With a fingerprint, X-Machine carries it and the legacy hash gets a header of its own. With
  // the legacy id alone, that hash moves into X-Machine, and neither X-Machine-Legacy nor
  // X-Machine-Hw may be sent.
  const Case cases[] = {
      {"with a fingerprint",
       kIdentity,
       {{"X-Machine", "fp-hash"},
        {"X-Machine-Legacy", "legacy-hash"},
        {"X-Machine-Hw", R"({"board":"board-h","extra":"extra-h","sys":"sys-h"})"}}},
      {"legacy id alone", hwid::identity_from("legacy-hash", {}), {{"X-Machine", "legacy-hash"}}},
      {"no identity", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    service.api.clear();
    AccountClient client = service.client();
    // The return value is dropped and the client used afterwards, so this relies on
    // with_machine_identity changing the object it is called on.
    if (c.identity) client.with_machine_identity(*c.identity);
    auto me = client.me("tok-9");
    ASSERT_TRUE(me.ok()) << me.error().message;
    EXPECT_EQ(*me, Me{"a@b.cd"});
    RecordedRequest r = only_request(service.api);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/account/me");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-9");
    // The expected names grow from the common four by the headers of the case. The final
    // comparison therefore catches a machine header that should be absent as well as one that is
    // missing.
    std::set<std::string> expected = base_headers;
    for (const auto& [k, v] : c.machine_headers) {
      EXPECT_EQ(r.header(k), v) << c.name;
      expected.insert(k);
    }
    EXPECT_EQ(header_names(r), expected) << c.name;
  }
}

// Each case scripts one reply on one route and compares the error the client makes of it. The
// small lambdas bring calls with different result types to one shape.
TEST_F(AccountServiceTest, AnswersAreMappedToErrors) {
  struct Case {
    const char* name;
    Reply reply;
    // Holds the error, or nullopt when the call succeeded, so an unexpected success is caught by
    // the has_value assertion in the loop.
    std::function<std::optional<ApiError>(const AccountClient&)> call;
    const char* route;
    ApiError expected;
    bool message_set = false;  // a reader's text, not compared
  };
  // The error is copied out, as the result it belongs to ends with the lambda. The other three
  // lambdas work the same way.
  auto refresh = [](const AccountClient& c) -> std::optional<ApiError> {
    auto r = c.refresh("r");
    return r.ok() ? std::nullopt : std::optional(r.error());
  };
  auto me = [](const AccountClient& c) -> std::optional<ApiError> {
    auto r = c.me("t");
    return r.ok() ? std::nullopt : std::optional(r.error());
  };
  auto logout = [](const AccountClient& c) -> std::optional<ApiError> {
    auto r = c.logout("r");
    return r.ok() ? std::nullopt : std::optional(r.error());
  };
  auto start = [](const AccountClient& c) -> std::optional<ApiError> {
    auto r = c.login_start("a@b.cd", "en");
    return r.ok() ? std::nullopt : std::optional(r.error());
  };
  const char* kRefresh = "POST /api/account/refresh";
  const char* kMe = "GET /api/account/me";
  // An error status takes code and message from the JSON body, falling back to "http" and an empty
  // message field by field. A success status with an unreadable body gives "bad_response" with
  // status 200, even when the service sent 201 or 204. The oversized profile has 2^20 letters plus
  // 12 bytes of JSON around them, so it is just over 1 MiB.
  const Case cases[] = {
      {"401 auth", {401, R"({"error":"auth","message":"Please sign in again"})", {}}, refresh, kRefresh,
       {"auth", "Please sign in again", 401}},
      {"401 revoked", {401, R"({"error":"revoked"})", {}}, me, kMe, {"revoked", "", 401}},
      {"502 html", {502, "<html><body>Bad gateway</body></html>", {{"Content-Type", "text/html"}}}, me, kMe,
       {"http", "", 502}},
      {"error code not a text", {400, R"({"error":42,"message":"Wrong code"})", {}}, refresh, kRefresh,
       {"http", "Wrong code", 400}},
      {"session without refresh_token", {200, R"({"access_token":"a","expires_in":60})", {}}, refresh, kRefresh,
       {"bad_response", "", 200}, true},
      {"fractional expires_in", {200, R"({"access_token":"a","expires_in":3600.5,"refresh_token":"r"})", {}},
       refresh, kRefresh, {"bad_response", "", 200}, true},
      {"logout without a body", {204, "", {}}, logout, "POST /api/account/logout", {"bad_response", "", 200}, true},
      {"login_start with text", {201, "sent", {}}, start, "POST /api/account/login/start", {"bad_response", "", 200},
       true},
      {"profile not an object", {200, "[]", {}}, me, kMe, {"bad_response", "", 200}, true},
      {"profile with a repeated key", {200, R"({"email":"a","email":"b"})", {}}, me, kMe, {"bad_response", "", 200},
       true},
      {"profile over 1 MiB", {200, R"({"email":")" + std::string(1 << 20, 'a') + R"("})", {}}, me, kMe,
       {"bad_response", "", 200}, true},
  };
  for (const auto& c : cases) {
    service.api.clear();
    // Several cases share a route, so this reply has to take the place of the one set by an
    // earlier case.
    service.answer_api(c.route, c.reply);
    auto error = c.call(service.client());
    // Asserted, because the lines below dereference the optional.
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->code, c.expected.code) << c.name;
    EXPECT_EQ(error->status, c.expected.status) << c.name;
    // For these cases the wording belongs to the reader, so only the presence of some text is
    // required.
    if (c.message_set) {
      EXPECT_FALSE(error->message.empty()) << c.name;
    } else {
      EXPECT_EQ(error->message, c.expected.message) << c.name;
    }
    // Exactly one request shows that an error answer is not sent again to the same host either.
    EXPECT_EQ(service.api.requests().size(), 1u) << c.name;
  }
  EXPECT_TRUE(service.mirror.requests().empty());  // an HTTP answer is never retried
}

TEST_F(AccountServiceTest, RedirectsAreNotFollowed) {
  // The redirect points at the mirror, which is given a valid profile next. A client that followed
  // it would succeed and leave a request there, so both checks below would fail.
  service.answer_api("GET /api/account/me",
                         {302, "", {{"Location", service.mirror.origin() + "/api/account/me"}}});
  service.answer_mirror("GET /api/account/me", {200, R"({"email":"a@b.cd"})", {}});
  auto me = service.client().me("secret-token");
  ASSERT_FALSE(me.ok());
  // The 302 is reported as an unreadable answer with status 200 and not as "http" with 302.
  EXPECT_EQ(me.error().code, "bad_response");
  EXPECT_EQ(me.error().status, 200);
  EXPECT_TRUE(service.mirror.requests().empty());
}

// Records the same two calls once straight to the API host and once through a base that refuses
// connections, then compares what each server received.
TEST_F(AccountServiceTest, NoAnswerFromTheDefaultBaseGoesToTheMirrorOnce) {
  service.answer("POST /api/account/login/verify", {200, kSessionJson, {}});
  service.answer("GET /api/account/me", {200, R"({"email":"a@b.cd"})", {}});
  testing::RefusedPort refused;

  // The same requests straight to the API host, to compare with what the mirror gets.
  AccountClient direct = service.client().with_machine_identity(kIdentity);
  ASSERT_TRUE(direct.login_verify("a@b.cd", "123456", "d (Linux)", kPlatform, "en", "abc12").ok());
  ASSERT_TRUE(direct.me("tok").ok());
  auto sent_direct = service.api.requests();
  ASSERT_EQ(sent_direct.size(), 2u);

  // The refused origin is also configured as the default base, which is what gives this client a
  // mirror. The three slashes must be trimmed before the two are compared, or there would be no
  // mirror to fall back on.
  AccountClient client =
      AccountClient(refused.origin() + "///", service.config(refused.origin())).with_machine_identity(kIdentity);
  ASSERT_EQ(client.mirror(), service.mirror.origin());
  auto session = client.login_verify("a@b.cd", "123456", "d (Linux)", kPlatform, "en", "abc12");
  ASSERT_TRUE(session.ok()) << session.error().code << " " << session.error().message;
  EXPECT_EQ(*session, kSession);
  ASSERT_TRUE(client.me("tok").ok());

  auto sent_mirror = service.mirror.requests();
  // Two calls must leave two requests, so each went to the mirror once. The assertion also guards
  // the indexing below.
  ASSERT_EQ(sent_mirror.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent_mirror[i].method, sent_direct[i].method);
    EXPECT_EQ(sent_mirror[i].target, sent_direct[i].target);
    EXPECT_EQ(sent_mirror[i].body, sent_direct[i].body);
    // Host names the server and port, so it has to differ between the two lists. The rest is
    // compared as an ordered list of pairs, values included. The vector is taken by value, so
    // erasing does not touch the recorded request.
    auto without_host = [](std::vector<std::pair<std::string, std::string>> h) {
      std::erase_if(h, [](const auto& kv) { return kv.first == "Host"; });
      return h;
    };
    EXPECT_EQ(without_host(sent_mirror[i].headers), without_host(sent_direct[i].headers));
  }
}

// Once the mirror has been tried, its result is the result of the call, whether it is an HTTP
// error or no answer at all.
TEST_F(AccountServiceTest, MirrorOutcomeIsFinal) {
  testing::RefusedPort refused, also_refused;
  service.answer_mirror("POST /api/account/refresh", {503, R"({"error":"busy","message":"Later"})", {}});

  auto error = AccountClient(refused.origin(), service.config(refused.origin())).refresh("r");
  ASSERT_FALSE(error.ok());
  // The code and message come from the mirror's body and the status from its reply; nothing of the
  // failed first attempt shows.
  EXPECT_EQ(error.error(), (ApiError{"busy", "Later", 503}));
  EXPECT_EQ(service.mirror.requests().size(), 1u);

  // The fields are the default base, its mirror and the CA file. Two different refused ports make
  // the first attempt and the fallback both fail in transport.
  ServiceConfig both_down{refused.origin(), also_refused.origin(), service.config().ca_file};
  auto down = AccountClient(refused.origin(), both_down).refresh("r");
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().code, "network");
  // Status 0 means that no HTTP answer arrived, which tells a transport failure from an error the
  // service sent.
  EXPECT_EQ(down.error().status, 0);
  EXPECT_FALSE(down.error().message.empty());
}

// Covers the two conditions for the fallback separately: the first half has a mirror but gets an
// answer, the second gets no answer but has no mirror.
TEST_F(AccountServiceTest, OtherBasesAndHttpErrorsAreNotRetried) {
  testing::RefusedPort refused;
  service.answer_api("POST /api/account/refresh", {500, "", {}});

  // An HTTP error from the default base stands.
  auto server_error = service.client().refresh("r");
  ASSERT_FALSE(server_error.ok());
  EXPECT_EQ(server_error.error(), (ApiError{"http", "", 500}));

  // A base other than the default one has no mirror: its transport failure is final.
  auto other = AccountClient(refused.origin(), service.config()).refresh("r");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().code, "network");
  EXPECT_EQ(other.error().status, 0);
  EXPECT_TRUE(service.mirror.requests().empty());
}

TEST_F(AccountServiceTest, OnlyVerifiedHttpsIsUsed) {
  service.answer("POST /api/account/refresh", {200, R"({"access_token":"a","expires_in":60,"refresh_token":"r"})", {}});
  // A successful call first, so that the failures below can be put down to the certificate or the
  // scheme and not to a server that does not work. Its request is then cleared for the empty check
  // at the end.
  ASSERT_TRUE(service.client().refresh("r").ok());
  service.api.clear();

  // The test CA is not among the system's roots.
  ServiceConfig system_roots = service.config();
  system_roots.ca_file.clear();
  auto untrusted = AccountClient(service.api.origin(), system_roots).refresh("r");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().code, "network");

  // A certificate for another name.
  testing::FakeHttpsServer wrong_name(service.ca.server_identity("DNS:wrong.example"),
                                     [](const RecordedRequest&) { return Reply{200, "{}", {}}; });
  auto mismatch = AccountClient(wrong_name.origin(), service.config()).refresh("r");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().code, "network");

  // Plain http is never used: the client does not even connect to a listening port.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  // Zero-initialised, so the port is 0 and the kernel picks a free one. getsockname then writes
  // the chosen port back, in network byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // From here the kernel completes connections by itself and queues them, so even a client that
  // connected and left at once would be seen by accept.
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  auto plain = AccountClient("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), service.config()).refresh("r");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().code, "network");
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);  // nothing connected
  ::close(listener);

  // Both servers record requests only, so the refused handshakes must leave these lists empty: no
  // refresh token was sent to either.
  EXPECT_TRUE(service.api.requests().empty());
  EXPECT_TRUE(wrong_name.requests().empty());
}

}  // namespace
}  // namespace ravlen::account
