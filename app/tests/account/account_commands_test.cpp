// The six account commands through the page's command entry, with the shell
// double and the fake account service: inputs as the service receives them,
// replies and their texts in both languages, what gets published and logged,
// and the Google sign-in with curl as the browser.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "account/account_fixture.h"
#include "account/commands.h"
#include "account/google.h"
#include "daemons.h"
#include "program/dispatch.h"
#include "shell/reply_recorder.h"
#include "shell/status_snapshot.h"
#include "shell/ui_strings.h"

namespace ravlen {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::RecordingReply;
using testing::Reply;
using Answer = RecordingReply::Answer;

// Routes are written as method, space and target: the fake service takes them in this form for its
// answers and holds, and body_of_last builds the same text from a recorded request to compare.
constexpr const char* kStart = "POST /api/account/login/start";
constexpr const char* kVerify = "POST /api/account/login/verify";

// The tests send commands through on_page_command and read the outcome from three places: the
// recorded reply, the fake service's requests and the shell double's events. The optional curl
// browser adds threads that reach back into this object, so its tasks have to end before the
// members do.
struct AccountCommandsTest : ::testing::Test, testing::AccountFixture {
  ~AccountCommandsTest() override {
    // The futures are taken out under the lock but waited for without it, because each browser
    // task takes pages_mutex to hand in its page and would deadlock with a waiting holder. The
    // wait has to happen here: left to the members' own destruction, pages and pages_mutex would
    // go before browsers, with tasks still using them.
    std::vector<std::future<void>> running;
    {
      std::lock_guard lock(pages_mutex);
      running.swap(browsers);
    }
    for (auto& b : running) b.wait();
  }

  // Returns without waiting, for tests that act while a command is still pending. The caller and
  // the command share the recorder, so either may let go of it first.
  std::shared_ptr<RecordingReply> start_call(const std::string& name, const Json& args = Json::object()) {
    auto reply = std::make_shared<RecordingReply>();
    main::on_page_command(shared, name, json::dump(args), reply);
    return reply;
  }
  // A missing answer fails the test but still gives a rejected placeholder, so the caller's
  // comparisons go on instead of reading an empty optional.
  Answer call(const std::string& name, const Json& args = Json::object()) {
    auto a = start_call(name, args)->wait();
    EXPECT_TRUE(a.has_value()) << name;
    return a.value_or(Answer{false, "<no answer>"});
  }
  // Counts from the start of the test and is not reset between calls, so the expected numbers in a
  // test are running totals.
  size_t published() {
    size_t n = 0;
    for (const auto& e : shell.events()) n += e.name == "status";
    return n;
  }
  // Searches from the newest request backwards, so a loop that repeats a command sees the body of
  // its own round. Gives null when the route was not called or its body is not strict JSON.
  Json body_of_last(const std::string& route) {
    auto requests = service.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->method + " " + it->target == route) return json::parse_strict(it->body).value_or(nullptr);
    return nullptr;
  }
  // Reads the account out of the serialized snapshot rather than the settings, so it checks what a
  // status reader is told; null means signed out.
  Json status_account() { return json::parse_strict(shared->status_snapshot().serialize()).value_or(nullptr)["account"]; }
  // Changes the language in memory only. The lock is a temporary that ends with the statement, so
  // the next command can take it.
  void use_language(UiLang lang) {
    shared->settings.lock()->ui_lang = lang;
  }
  std::string text(UiLang lang, const char* key) { return strings::t(lang, key); }
  // Rejections come in two shapes. Sending a code, refreshing and signing out reject with a bare
  // JSON string; verifying and the Google start reject with an object, so "Wrong code" arrives as
  // {"message":"Wrong code"}.
  static std::string rejected_text(const std::string& s) { return Json(s).dump(); }
  static std::string sign_in_rejection(const std::string& message) { return Json{{"message", message}}.dump(); }

  // The browser: curl follows the service's redirect to the loopback callback.
  void browse_with_curl() {
    // The handler starts curl on another thread and returns at once, so whoever opened the address
    // can go on to wait for the callback that curl will make.
    shell.on_open_uri = [this](const std::string& uri) {
      std::lock_guard lock(pages_mutex);
      browsers.push_back(std::async(std::launch::async, [this, uri] {
        std::string page;
        (void)testing::run_command({"curl", "-sSL", "--noproxy", "*", "--max-time", "60", "--cacert",
                                    service.ca_file().string(), uri},
                                   {}, 90s, &page);
        // Taken only once curl has ended, so a slow browser does not keep wait_for_pages or
        // another opening of an address waiting for the mutex.
        std::lock_guard lock(pages_mutex);
        pages.push_back(page);
      }));
    };
  }
  // The pages the browser got back, once n of them came.
  std::vector<std::string> wait_for_pages(size_t n) {
    // The outcome of the wait is dropped: after a timeout the pages that did come are returned, so
    // callers assert the size before they index.
    testing::eventually([&] {
      std::lock_guard lock(pages_mutex);
      return pages.size() >= n;
    });
    std::lock_guard lock(pages_mutex);
    return pages;
  }
  bool wait_for_browser_opened(size_t n = 1) {
    return testing::eventually([&] { return shell.opened_uris().size() >= n; });
  }

  std::vector<std::future<void>> browsers;
  // Guards both browsers and pages.
  std::mutex pages_mutex;
  std::vector<std::string> pages;
};

TEST_F(AccountCommandsTest, SendCodeTrimsTheAddressAndRejectsWithTexts) {
  service.answer_api(kStart, {200, "{}", {}});
  // The no-break space, em space, plain space and newline around the address all have to go, not
  // just ASCII blanks.
  EXPECT_TRUE(call("account_send_code", {{"email", "\u00a0\u2003 a@b.cd \n"}}).resolved);
  EXPECT_EQ(body_of_last(kStart), (Json{{"email", "a@b.cd"}, {"lang", "en"}}));

  // The expected text is a function of the fixture because most cases look it up in the string
  // table. A message from the service passes through as it is; a body without one, such as the
  // HTML of the 502, or no answer at all (status 0) falls back to net_error in the interface
  // language.
  struct Case {
    const char* name;
    UiLang lang;
    Reply reply;
    std::function<std::string(AccountCommandsTest&)> expected;
  };
  const Case cases[] = {
      {"service message", UiLang::En, {400, R"({"error":"bad_email","message":"Check the address"})", {}},
       [](auto&) { return std::string("Check the address"); }},
      {"no message", UiLang::Ru, {502, "<html></html>", {}},
       [](auto& t) { return t.text(UiLang::Ru, "net_error"); }},
      {"no answer", UiLang::En, {0, "", {}}, [](auto& t) { return t.text(UiLang::En, "net_error"); }},
      {"no answer in Russian", UiLang::Ru, {0, "", {}}, [](auto& t) { return t.text(UiLang::Ru, "net_error"); }},
  };
  for (const auto& c : cases) {
    use_language(c.lang);
    service.answer(kStart, c.reply);
    Answer a = call("account_send_code", {{"email", "a@b.cd"}});
    EXPECT_FALSE(a.resolved) << c.name;
    EXPECT_EQ(a.json, rejected_text(c.expected(*this))) << c.name;
    EXPECT_EQ(body_of_last(kStart)["lang"], c.lang == UiLang::Ru ? "ru" : "en") << c.name;
  }
  EXPECT_EQ(published(), 0u);
  EXPECT_FALSE(signed_in());
}

TEST_F(AccountCommandsTest, VerifySendsOnlyTheAsciiDigitsAndSignsIn) {
  // Left is what the user typed, right what the service must receive. The length is not checked
  // before sending: the full-width case goes out as "456", and "abc" still makes a request, with
  // an empty code.
  const std::pair<const char*, const char*> codes[] = {
      {"123 456", "123456"}, {"123-456", "123456"}, {" 12\t34 56 ", "123456"},
      {"\uff11\uff12\uff13456", "456"},  // full-width digits are not ASCII digits
      {"\u0661\u0662123456", "123456"}, {"abc", ""},
  };
  service.answer_api(kVerify, {400, R"({"error":"bad_code","message":"Wrong code"})", {}});
  for (const auto& [typed, sent] : codes) {
    Answer a = call("account_verify", {{"email", " a@b.cd "}, {"code", typed}});
    EXPECT_EQ(a.json, sign_in_rejection("Wrong code")) << typed;
    EXPECT_EQ(body_of_last(kVerify)["code"], sent) << typed;
    EXPECT_EQ(body_of_last(kVerify)["email"], "a@b.cd") << typed;
  }
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(published(), 0u);
  EXPECT_FALSE(logged("ravlen: signed in"));

  // Removes the scripted refusal, so the fake service handles the code itself and the same command
  // now signs in.
  service.clear_answers();
  Answer ok = call("account_verify", {{"email", "\u3000a@b.cd"}, {"code", "123 456"}});
  EXPECT_TRUE(ok.resolved) << ok.json;
  EXPECT_EQ(ok.json, "null");
  EXPECT_EQ(published(), 1u);
  EXPECT_EQ(log_count("ravlen: signed in"), 1u);
  Settings s = settings();
  ASSERT_TRUE(s.account.has_value());
  EXPECT_EQ(s.account->email, "a@b.cd");
  EXPECT_EQ(s.me, (Me{"a@b.cd"}));
  Json body = body_of_last(kVerify);
  EXPECT_EQ(body["platform"], "linux");
  EXPECT_EQ(body["device_name"], "testhost (Linux)");
  EXPECT_EQ(body["lang"], "en");
  EXPECT_TRUE(body.contains("machine"));
  EXPECT_FALSE(body.contains("ref"));
}

TEST_F(AccountCommandsTest, VerifySendsTheInstallersReferralFromARegularSmallFile) {
  const fs::path exe = *platform.folders.exe;
  ASSERT_TRUE(files::create_dirs(exe));
  const fs::path source = exe / "install-source.txt";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::optional<std::string> ref;
  };
  // Surrounding blanks and the folder path are ignored and the referral is sent in upper case. The
  // name adds 15 bytes to the padding: 65,516 + 15 = 65,531 stays 5 under 64 KiB and is read,
  // while 65,536 + 15 is over and gives no referral.
  const Case cases[] = {
      {"installer name", [&] { std::ofstream(source) << "  /home/u/Downloads/Amber.ref-ab12c (2).AppImage\n"; },
       "AB12C"},
      {"no referral in the name", [&] { std::ofstream(source) << "Amber.AppImage"; }, std::nullopt},
      {"at the size limit",
       [&] { std::ofstream(source) << std::string(64 * 1024 - 20, ' ') << "x.ref-big12.exe"; }, "BIG12"},
      {"larger than 64 KiB",
       [&] { std::ofstream(source) << std::string(64 * 1024, ' ') << "x.ref-big12.exe"; }, std::nullopt},
      // A pipe in the file's place would block the read for good.
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0); }, std::nullopt},
      {"a folder", [&] { fs::create_directory(source); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears whatever the last case left, including the pipe: mkfifo fails on an existing name,
    // and a folder cannot be made where the pipe stands.
    fs::remove_all(source);
    c.make();
    // An unusable source file costs only the referral; the sign-in itself has to succeed in every
    // case.
    ASSERT_TRUE(call("account_verify", {{"email", "a@b.cd"}, {"code", "123456"}}).resolved) << c.name;
    Json body = body_of_last(kVerify);
    if (c.ref) {
      EXPECT_EQ(body["ref"], *c.ref) << c.name;
      EXPECT_EQ(body["ref_via"], "installer") << c.name;
    } else {
      EXPECT_FALSE(body.contains("ref")) << c.name;
    }
  }
}

TEST_F(AccountCommandsTest, RefreshPublishesWhateverTheOutcome) {
  // Signed out: the error has no message, so the page gets net_error.
  use_language(UiLang::Ru);
  // Without an account the refresh fails before any request is made, yet the status is still
  // published once.
  Answer out = call("account_refresh");
  EXPECT_EQ(out.json, rejected_text(text(UiLang::Ru, "net_error")));
  EXPECT_EQ(published(), 1u);
  EXPECT_EQ(service.requests().size(), 0u);

  sign_in();
  EXPECT_TRUE(call("account_refresh").resolved);
  EXPECT_EQ(published(), 2u);
  EXPECT_EQ(profile_reads(), 1u);

  service.answer("GET /api/account/me", {403, R"({"error":"blocked","message":"Account blocked"})", {}});
  EXPECT_EQ(call("account_refresh").json, rejected_text("Account blocked"));
  EXPECT_EQ(published(), 3u);

  // A refused session signs out and shows so.
  service.clear_answers();
  shared->token_cache.forget();
  service.revoke_all();
  EXPECT_FALSE(call("account_refresh").resolved);
  EXPECT_EQ(published(), 4u);
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(status_account().is_null());
}

TEST_F(AccountCommandsTest, SignOutResolvesAndPublishesEvenOffline) {
  sign_in("a@b.cd");
  EXPECT_EQ(status_account()["email"], "a@b.cd");
  // Status 0 makes the logout go unanswered. The local sign-out must not depend on it.
  service.answer("POST /api/account/logout", {0, "", {}});
  Answer a = call("account_sign_out");
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(published(), 1u);
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(status_account().is_null());
}

TEST_F(AccountCommandsTest, GoogleSignInThroughTheBrowser) {
  browse_with_curl();
  Answer a = call("account_google_start");
  ASSERT_TRUE(a.resolved) << a.json;
  EXPECT_EQ(log_count("ravlen: signed in (google)"), 1u);
  EXPECT_EQ(published(), 1u);
  Settings s = settings();
  ASSERT_TRUE(s.account.has_value());
  EXPECT_EQ(s.account->email, "g.user@example.test");
  EXPECT_EQ(s.me, (Me{"g.user@example.test"}));

  // What the browser was sent to, and what came back.
  ASSERT_EQ(shell.opened_uris().size(), 1u);
  auto starts = service.google_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(shell.opened_uris()[0], service.api.origin() + starts[0].target);
  auto& q = starts[0].query;
  EXPECT_EQ(q["device"], "1");
  EXPECT_EQ(q["platform"], "linux");
  EXPECT_EQ(q["device_name"], "testhost (Linux)");
  EXPECT_EQ(q["lang"], "en");
  // Uses count because the subscript of a map would insert the missing key.
  EXPECT_EQ(q.count("ref"), 0u);
  EXPECT_EQ(q["app_state"].size(), 22u);
  EXPECT_TRUE(logged("ravlen: google sign-in: browser opened, waiting on 127.0.0.1:" + q["port"]));
  // The command can be answered before curl has handed in its page, so the page is waited for
  // separately.
  auto got = wait_for_pages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], google::result_page("en", true));

  // No secret of the sign-in reached the log.
  for (const std::string& line : applog::snapshot()) {
    for (const std::string& secret : service.secrets()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find("g.user@example.test"), std::string::npos) << line;
    EXPECT_EQ(line.find("/auth/google/start"), std::string::npos) << line;
  }
}

TEST_F(AccountCommandsTest, GoogleSignInWithoutAProfileKeepsAnEmptyAddress) {
  browse_with_curl();
  // The sign-in works but brings no address. Being signed in therefore rests on the account being
  // present, not on its e-mail being filled.
  service.google_email.reset();
  ASSERT_TRUE(call("account_google_start").resolved);
  Settings s = settings();
  ASSERT_TRUE(s.account.has_value());
  EXPECT_EQ(s.account->email, "");
  EXPECT_EQ(s.me, std::nullopt);
}

TEST_F(AccountCommandsTest, GoogleErrorsBecomeTextsInTheInterfaceLanguage) {
  browse_with_curl();
  struct Case {
    UiLang lang;
    std::string error;
    const char* key;
  };
  // Known codes have their own text and anything else becomes google_err_failed; "timeout_x" shows
  // that a code is matched whole. "bad%20code!" also checks the log, where it must appear as
  // "badcode", without the space and the exclamation mark.
  const Case cases[] = {
      {UiLang::En, "expired", "google_err_expired"}, {UiLang::Ru, "expired", "google_err_expired"},
      {UiLang::Ru, "rate", "google_err_rate"},       {UiLang::En, "conflict", "google_err_conflict"},
      {UiLang::En, "bad%20code!", "google_err_failed"}, {UiLang::Ru, "timeout_x", "google_err_failed"},
  };
  for (const auto& c : cases) {
    use_language(c.lang);
    service.google = testing::FakeAccountService::GoogleReply::Error;
    service.google_error = c.error;
    Answer a = call("account_google_start");
    EXPECT_EQ(a.json, sign_in_rejection(text(c.lang, c.key))) << c.error;
  }
  EXPECT_TRUE(logged("ravlen: google sign-in: server said badcode"));
  EXPECT_TRUE(logged("ravlen: google sign-in: server said expired"));
  EXPECT_EQ(published(), 0u);
  EXPECT_FALSE(signed_in());
  // The loop compares replies with the string table itself, so this literal is what pins an actual
  // wording.
  EXPECT_EQ(text(UiLang::Ru, "google_err_failed"),
            "Не получилось войти через Google. Попробуйте ещё раз или войдите по коду.");
}

TEST_F(AccountCommandsTest, AWaitingSignInEndsByCancelAndLetsOtherCommandsRun) {
  // The browser comes back with another state: answered 400, the wait goes on.
  browse_with_curl();
  service.google = testing::FakeAccountService::GoogleReply::WrongState;
  // Started without waiting, since only the cancel further down brings its answer.
  auto start = start_call("account_google_start");
  auto got = wait_for_pages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], google::result_page("en", false));

  // A refresh meanwhile is answered.
  sign_in();
  EXPECT_TRUE(call("account_refresh").resolved);
  EXPECT_FALSE(start->answer().has_value());

  Answer cancel = call("account_google_cancel");
  EXPECT_TRUE(cancel.resolved);
  auto a = start->wait();
  ASSERT_TRUE(a.has_value());
  // A cancelled start rejects with an empty message, unlike the failures, which carry a text.
  EXPECT_EQ(a->json, sign_in_rejection(""));
  EXPECT_EQ(published(), 1u);  // the refresh's only
}

TEST_F(AccountCommandsTest, ANewStartSupersedesTheWaitingOne) {
  auto first = start_call("account_google_start");
  // The first start must have opened its address before curl is installed as the browser.
  // Otherwise curl could complete it, and nothing would be left waiting to be superseded.
  ASSERT_TRUE(wait_for_browser_opened(1));
  browse_with_curl();
  Answer second = call("account_google_start");
  EXPECT_TRUE(second.resolved) << second.json;
  auto a = first->wait();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->json, sign_in_rejection(""));
  // Two listeners, two ports.
  EXPECT_EQ(shell.opened_uris().size(), 2u);
}

TEST_F(AccountCommandsTest, SignOutDoesNotWaitBehindStalledCommands) {
  sign_in("a@b.cd");
  const std::string me = "GET /api/account/me";
  service.hold(kStart);
  service.hold(me);
  // On a stalled network: e-mail codes asked for, a Google sign-in waiting
  // on its browser, and a refresh on every focus of the window.
  std::vector<std::shared_ptr<RecordingReply>> codes, refreshes;
  for (int i = 0; i < 4; ++i) codes.push_back(start_call("account_send_code", {{"email", "a@b.cd"}}));
  auto google = start_call("account_google_start");
  for (int i = 0; i < 5; ++i) refreshes.push_back(start_call("account_refresh"));
  // Four code requests and one profile read are now parked at the service and the Google start
  // waits on its browser: six commands are pending when the sign-out comes.
  ASSERT_TRUE(service.wait_held(kStart, 4));
  ASSERT_TRUE(service.wait_held(me, 1));
  ASSERT_TRUE(wait_for_browser_opened());
  // The repeats resolve at once; only the first refresh waits on the service.
  EXPECT_TRUE(testing::eventually([&] {
    size_t answered = 0;
    for (const auto& r : refreshes) answered += r->answer().has_value();
    return answered == 4;
  }));

  // Has to be answered before the releases below; after them it would no longer show that sign-out
  // gets past stalled commands.
  Answer out = call("account_sign_out");
  EXPECT_TRUE(out.resolved);
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(status_account().is_null());

  EXPECT_TRUE(call("account_google_cancel").resolved);
  EXPECT_EQ(google->wait()->json, sign_in_rejection(""));
  service.release(kStart);
  service.release(me);
  for (const auto& r : codes) EXPECT_TRUE(r->wait().has_value());
  for (const auto& r : refreshes) EXPECT_TRUE(r->wait().has_value());
  // Still one read after everything was released, so the repeated refreshes were dropped and not
  // queued for later.
  EXPECT_EQ(profile_reads(), 1u);
  // The profile that came back after the sign-out is not kept.
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(settings().me, std::nullopt);
}

TEST_F(AccountCommandsTest, ACancelAfterTheStartWinsEvenBeforeTheStartRuns) {
  // The start arrives (its first step), the cancel arrives, then the start's work runs.
  main::PoolWork work = main::command_account_google_start(shared, main::CommandArgs{});
  EXPECT_TRUE(call("account_google_cancel").resolved);
  auto done = std::async(std::launch::async, work);
  // Bounded so that a lost cancel fails the test instead of hanging it; the second cancel then
  // frees the work, because done.get() below would otherwise block.
  if (done.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the start went on waiting after the cancel";
    (void)call("account_google_cancel");
  }
  main::Reply r = done.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.dump(), sign_in_rejection(""));
  EXPECT_TRUE(shell.opened_uris().empty());
  EXPECT_FALSE(logged("ravlen: google sign-in: browser opened"));
  EXPECT_EQ(published(), 0u);
}

TEST_F(AccountCommandsTest, NoAnswerFromTheBrowserTimesOut) {
  use_language(UiLang::Ru);
  auto start = start_call("account_google_start");
  ASSERT_TRUE(wait_for_browser_opened());
  std::optional<Answer> a;
  // Time is the fake clock's, and the short real sleep lets the waiting thread notice each jump.
  // Advancing repeatedly makes up for a jump that lands before the wait has begun; the loop gives
  // up after 100 rounds, about 5 real seconds.
  for (int i = 0; i < 100 && !(a = start->answer()); ++i) {
    clock.advance(300s);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->json, sign_in_rejection(text(UiLang::Ru, "google_err_timeout")));
}

TEST_F(AccountCommandsTest, NoListenerNoBrowser) {
  // With no descriptor left, the listener cannot be made.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup gives the lowest free descriptor number. As new descriptors must be below the soft limit,
  // setting the limit to that number leaves none: if 9 is the lowest free, a limit of 9 allows
  // only 0 to 8, all in use.
  int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  auto reply = std::make_shared<RecordingReply>();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  main::on_page_command(shared, "account_google_start", "{}", reply);
  // The limit holds for the whole process, so it stays just until the answer is in and is restored
  // before the assertions, one of which can leave the test early.
  auto a = reply->wait();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->json, sign_in_rejection(text(UiLang::En, "google_err_failed")));
  EXPECT_TRUE(shell.opened_uris().empty());
}

TEST_F(AccountCommandsTest, AStoppedTaskRejectsWithItsText) {
  // A settings lock left poisoned by a failed holder stops every task that takes it.
  try {
    // The exception unwinds through the held lock, and that is what poisons it. From here on the
    // shared state's settings cannot be read, so the test looks only at replies and events.
    auto held = shared->settings.lock();
    throw FatalError("failed while holding the settings");
  } catch (const FatalError&) {
  }
  const std::string stopped = "poisoned lock: settings";
  EXPECT_EQ(call("account_send_code", {{"email", "a@b.cd"}}).json, rejected_text(stopped));
  EXPECT_EQ(call("account_refresh").json, rejected_text(stopped));
  EXPECT_EQ(call("account_sign_out").json, rejected_text(stopped));
  EXPECT_EQ(call("account_verify", {{"email", "a@b.cd"}, {"code", "1"}}).json, sign_in_rejection(stopped));
  EXPECT_EQ(call("account_google_start").json, sign_in_rejection(stopped));
  EXPECT_EQ(published(), 0u);

  // Without random numbers the sign-in stops the same way.
  auto fresh = make_shared_state();
  // Needs the fresh state: on the poisoned one the start would stop at the settings lock and never
  // get as far as the random numbers.
  platform.sysinfo.random_fails = true;
  auto reply = std::make_shared<RecordingReply>();
  main::on_page_command(fresh, "account_google_start", "{}", reply);
  EXPECT_EQ(reply->wait()->json, sign_in_rejection("OS random numbers"));
  // The fixture's destructor waits only for its own shared state, so this one has to be waited for
  // here, before the services its task uses go away.
  settled(fresh);
}

}  // namespace
}  // namespace ravlen
