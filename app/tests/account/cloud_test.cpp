// The account helpers without a service: where the clients go, the device
// name, the error texts, the language code and the code's digits.
#include "account/cloud.h"

#include <gtest/gtest.h>

#include "account/tasks.h"
#include "daemons.h"
#include "shell/shell_fixture.h"
#include "shell/ui_strings.h"

namespace ravlen {
namespace {

// The shared state is built anew for each test, so a language set in one does not carry over to
// the next.
struct CloudTest : ::testing::Test, testing::ShellFixture {
  std::shared_ptr<Shared> shared = make_shared_state();
};

TEST_F(CloudTest, ClientsGoToTheBuiltInServiceUnlessATestReplacesIt) {
  const account::ServiceConfig& built_in = account::built_in_service();
  // Nothing in the environment moves the account host.
  testing::ScopedEnv env({{"RAVLEN_ACCOUNT_BASE", "https://127.0.0.1:9"},
                          {"RAVLEN_ACCOUNT_MIRROR", "https://127.0.0.1:9"},
                          {"RAVLEN_API_BASE", "https://127.0.0.1:9"}});
  EXPECT_EQ(cloud::plain_client().base(), built_in.default_base);
  EXPECT_EQ(cloud::plain_client().mirror(), built_in.mirror);
  // The two kinds of client differ here: the plain one carries no identity, the account one has a
  // machine id.
  EXPECT_EQ(cloud::plain_client().identity(), std::nullopt);
  EXPECT_TRUE(cloud::account_client().machine_id().has_value());
  {
    // The hook holds only inside this block. Clients made while it lives take its base and mirror,
    // and the check after the block shows that its end brings the built-in host back.
    cloud::ScopedAccountServiceForTests hook({"https://127.0.0.1:1", "https://127.0.0.1:2", "/ca.pem"});
    EXPECT_EQ(cloud::plain_client().base(), "https://127.0.0.1:1");
    EXPECT_EQ(cloud::account_client().mirror(), "https://127.0.0.1:2");
  }
  EXPECT_EQ(cloud::account_client().base(), built_in.default_base);
}

TEST_F(CloudTest, DeviceNameComesFromTheHostName) {
  platform.sysinfo.host = "  desk-7 \n";
  EXPECT_EQ(cloud::device_name(), "desk-7 (Linux)");
  // A blank host name falls back to /etc/hostname, else "Linux".
  platform.sysinfo.host = " ";
  // The result depends on the machine running the test, so both forms pass. The bare "Linux" needs
  // its own comparison because it lacks the " (Linux)" ending.
  const std::string fallback = cloud::device_name();
  EXPECT_TRUE(fallback == "Linux" || fallback.ends_with(" (Linux)")) << fallback;
}

TEST_F(CloudTest, ErrorTextsShowTheServicesMessageOnlyWithAnAnswer) {
  struct Case {
    account::ApiError error;
    UiLang lang;
    std::string text;
  };
  // The message is shown only when the status is not 0 and the text is not empty: 400 with "Wrong
  // code" keeps it, 502 with no text and status 0 with a transport message both give the
  // translated net_error.
  const Case cases[] = {
      {{"bad_code", "Wrong code", 400}, UiLang::En, "Wrong code"},
      {{"http", "", 502}, UiLang::En, strings::t(UiLang::En, "net_error")},
      {{"network", "Could not connect to server", 0}, UiLang::Ru, strings::t(UiLang::Ru, "net_error")},
      {{"auth", "", 401}, UiLang::Ru, strings::t(UiLang::Ru, "net_error")},
  };
  for (const auto& c : cases) {
    // The lock is a temporary that ends with this statement, so the settings are free again before
    // the helpers receive the shared state.
    shared->settings.lock()->ui_lang = c.lang;
    EXPECT_EQ(cloud::api_error_text(*shared, c.error), c.text) << c.error.code;
    EXPECT_EQ(cloud::sign_in_error(*shared, c.error), cloud::SignInError{c.text}) << c.error.code;
    EXPECT_EQ(json::dump(cloud::sign_in_error(*shared, c.error).to_json()), json::dump(json::Json{{"message", c.text}}));
  }
  EXPECT_EQ(cloud::lang_code(UiLang::Ru), "ru");
  EXPECT_EQ(cloud::lang_code(UiLang::En), "en");
}

TEST(SignInCodeTest, OnlyAsciiDigitsStay) {
  EXPECT_EQ(main::sign_in_code_digits("12 34-56"), "123456");
  // U+0663 and U+FF14 are digits in Unicode but not in ASCII, so they are dropped along with the
  // letter, leaving "78".
  EXPECT_EQ(main::sign_in_code_digits("\u0663\uff14" "7a8"), "78");
  // Ten digits come back whole: the filter does not cut to a code length.
  EXPECT_EQ(main::sign_in_code_digits("1234567890"), "1234567890");
  EXPECT_EQ(main::sign_in_code_digits(""), "");
}

}  // namespace
}  // namespace ravlen
