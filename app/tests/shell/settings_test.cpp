// The settings file: strict loading, defaults, the exact saved form, the
// sealed refresh token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "ravlen/applog.h"
#include "ravlen/files.h"
#include "shell/settings.h"
#include "test_support.h"
#include "shell/token_seal.h"

namespace ravlen {
namespace {

namespace fs = std::filesystem;

// Fixture for tests that go through the real file: a test writes settings.json by hand or with
// save(), loads it, then looks at the returned Settings and at the bytes left on disk. Both need
// checking, because load() itself may write: it adds a missing install id, seals a plain token and
// replaces an invalid file. GoogleTest builds a new fixture for each test, so the fake folders and
// keyring start afresh.
class SettingsTest : public ::testing::Test {
 protected:
  // Dereferences the config folder, so it must not be called once a test has reset folders.config,
  // as the last test does at its end.
  fs::path file() const { return *platform_.folders.config / "settings.json"; }
  // Makes the folder first, since an ofstream does not create one, and replaces what the file
  // held. Binary mode keeps the bytes exact. A failed ASSERT here leaves this helper but not the
  // calling test.
  void write(std::string_view text) {
    ASSERT_TRUE(files::create_dirs(*platform_.folders.config));
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A file that can't be read gives "<missing>", which is not valid JSON, so checks that parse or
  // compare the text fail visibly.
  std::string read() const { return files::read_file(file(), 1 << 24).value_or("<missing>"); }
  // Dereferences the parse result unchecked: for use where the file is known to hold valid JSON.
  json::Json read_json() const { return *json::parse_strict(read()); }

  // Tests steer this directly: secrets.clear() loses the sealing key, secrets.locked and
  // secrets.unavailable make sealing fail, and folders.config.reset() takes the settings folder
  // away.
  testing::FakePlatform platform_;
};

// An id for files that should load without being given a new one. In the invalid files it is a
// marker: if it turns up after loading, part of a rejected file was used.
constexpr const char* kValidId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST_F(SettingsTest, NoFileGivesDefaultsAndWritesAllFourteenKeys) {
  Settings s = Settings::load();
  ASSERT_TRUE(s.install_id.has_value());
  EXPECT_EQ(s.install_id->size(), 36u);
  Settings defaults;
  // The id is made at load and can't be predicted, so it is copied over to let one comparison
  // cover the other fields.
  defaults.install_id = s.install_id;
  EXPECT_EQ(s, defaults);
  auto j = read_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The keys were collected in file order and the vector comparison is ordered, so moving a key
  // fails here as well as adding or dropping one. The positional array form depends on the same
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"ui_lang", "threads", "engine", "account", "me", "me_checked",
                                            "diag_auto", "diag_asked", "install_id", "sound_set", "text_size",
                                            "history_days", "hotkey", "autostart"}));
  EXPECT_EQ(j["history_days"], 30);
  EXPECT_EQ(j["install_id"], *s.install_id);
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for group or others, as the file can hold a sign-in.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, SavedFormIsExactToTheByte) {
  // The values are picked for their written form: an absent device id and absent history days
  // become null instead of being left out, the check time is negative, and the hotkey holds quotes
  // and a line break that need escaping.
  Settings s;
  s.ui_lang = UiLang::Ru;
  s.threads = 4;
  s.engine = Engine::Local;
  s.account = AccountSettings{"a@b.cd", "tok", std::nullopt};
  s.me = Me{"a@b.cd"};
  s.me_checked = -7;
  s.diag_auto = true;
  s.diag_asked = true;
  s.install_id = kValidId;
  s.sound_set = SoundSet::WarmBeep;
  s.text_size = TextSize::XLarge;
  s.history_days.reset();
  s.hotkey = "Ctrl+Shift+\"D\"\n";
  s.autostart = false;
  // The sealed token is passed in and takes the place of the account's own "tok", so this text can
  // be checked without a keyring. No line break follows the closing brace.
  EXPECT_EQ(s.to_file_text(std::string("SEALED")),
            "{\n"
            "  \"ui_lang\": \"ru\",\n"
            "  \"threads\": 4,\n"
            "  \"engine\": \"local\",\n"
            "  \"account\": {\n"
            "    \"email\": \"a@b.cd\",\n"
            "    \"refresh_token\": \"SEALED\",\n"
            "    \"device_id\": null\n"
            "  },\n"
            "  \"me\": {\n"
            "    \"email\": \"a@b.cd\"\n"
            "  },\n"
            "  \"me_checked\": -7,\n"
            "  \"diag_auto\": true,\n"
            "  \"diag_asked\": true,\n"
            "  \"install_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"sound_set\": \"warm-beep\",\n"
            "  \"text_size\": \"xlarge\",\n"
            "  \"history_days\": null,\n"
            "  \"hotkey\": \"Ctrl+Shift+\\\"D\\\"\\n\",\n"
            "  \"autostart\": false\n"
            "}");
}

TEST_F(SettingsTest, InvalidFilesAreKeptAsideAndReplacedByDefaults) {
  // Joined to some cases that have one bad value, so that the file also holds a good id which must
  // be thrown away with the rest.
  const std::string id = std::string("\"install_id\":\"") + kValidId + "\"";
  // Several cases sit just past a limit: 4294967296 is 2^32, one more than history_days can hold,
  // and the long array has 15 entries for 14 keys. 30.0 and 3e1 equal whole numbers but are
  // refused for how they are written.
  struct Case {
    std::string name, text;
  } cases[] = {
      {"empty", ""},
      {"null", "null"},
      {"bom", "\xef\xbb\xbf{}"},
      {"trailing garbage", "{}x"},
      {"second document", "{} {}"},
      {"unknown language", "{\"ui_lang\":\"de\"," + id + "}"},
      {"wrong case", "{\"sound_set\":\"Bell\"," + id + "}"},
      {"negative days", "{\"history_days\":-1}"},
      {"days too large", "{\"history_days\":4294967296}"},
      {"days as float", "{\"history_days\":30.0}"},
      {"days exponent", "{\"history_days\":3e1}"},
      {"me_checked null", "{\"me_checked\":null}"},
      {"repeated key", "{\"engine\":\"local\",\"engine\":\"local\"}"},
      {"account without token", "{\"account\":{\"email\":\"a@b.cd\"}}"},
      {"account without email", "{\"account\":{\"refresh_token\":\"t\"}}"},
      {"enum member not null", "{\"ui_lang\":{\"en\":1}}"},
      {"enum two members", "{\"ui_lang\":{\"en\":null,\"ru\":null}}"},
      {"array too long", "[\"en\",null,\"cloud\",null,null,0,false,false,null,\"pup\",\"medium\",30,null,null,1]"},
      {"me not an object", "{\"me\":\"a@b.cd\"}"},
      {"threads negative", "{\"threads\":-1}"},
      {"string", "\"settings\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the copy set aside by the previous case, so the check below can't pass on an old
    // file.
    fs::remove(fs::path(file().string() + ".bad"));
    write(c.text);
    Settings s = Settings::load();
    Settings defaults;
    defaults.install_id = s.install_id;
    EXPECT_EQ(s, defaults);
    // One bad value rejects the whole file: even a valid id beside it is not carried over.
    EXPECT_NE(s.install_id, kValidId);
    EXPECT_EQ(*files::read_file(fs::path(file().string() + ".bad"), 1 << 24), c.text);
    EXPECT_TRUE(Settings::parse(read()).ok());  // replaced by valid defaults
  }
}

// A ".bad" name that cannot be replaced (a folder with files in it) never
// costs the user the invalid file: it goes to the next free name, and when
// there is none it stays where it is, untouched by any save.
TEST_F(SettingsTest, AnInvalidFileIsNeverLostWhenItsBadNameIsTaken) {
  // Only the engine is wrong here; the hotkey is a value the user would lose if the file were
  // dropped.
  const std::string invalid = "{\"engine\":\"nope\",\"hotkey\":\"Ctrl+F9\"}";
  // Puts a folder with a file in it at the given name. The inner file later shows that the folder
  // was left as it was.
  auto taken = [&](const std::string& suffix) {
    fs::create_directories(file().string() + suffix);
    std::ofstream(file().string() + suffix + "/inside.txt") << "kept";
  };
  taken(".bad");
  write(invalid);
  Settings s = Settings::load();
  EXPECT_EQ(s.engine, Settings().engine);
  // With ".bad" blocked, the numbered names are tried from 1.
  EXPECT_EQ(*files::read_file(file().string() + ".bad.1", 1 << 20), invalid);
  EXPECT_TRUE(fs::exists(file().string() + ".bad/inside.txt"));
  EXPECT_TRUE(Settings::parse(read()).ok());

  // Blocks .bad.1 to .bad.99, while .bad is still blocked from above. The removal has to come
  // first: .bad.1 is now the regular file set aside by the first load, and a folder can't be
  // created over it.
  for (int n = 1; n <= 99; ++n) {
    fs::remove_all(file().string() + ".bad." + std::to_string(n));
    taken(".bad." + std::to_string(n));
  }
  write(invalid);
  Settings on_defaults = Settings::load();
  ASSERT_TRUE(on_defaults.install_id.has_value());  // made new, and would be saved
  // A changed setting gives save() something new to write, so the unchanged file below shows that
  // the save was held back.
  on_defaults.hotkey = "F8";
  on_defaults.save();
  EXPECT_EQ(read(), invalid);
  const auto lines = applog::snapshot();
  // The log was not cleared in this test, so the line is searched for among others instead of
  // being counted.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("could not be set aside; running on the defaults without saving") != std::string::npos;
  }));

  // Once the file reads again, saving works as before.
  fs::remove(file());
  (void)Settings::load();
  // With the file gone, load() writes the defaults itself, which shows that the block on saving
  // has been lifted. Had it not, read() would give "<missing>" and the parse would fail.
  EXPECT_TRUE(Settings::parse(read()).ok());
}

TEST_F(SettingsTest, ValidVariantsLoad) {
  const std::string id = std::string("\"install_id\":\"") + kValidId + "\"";
  // Each case carries its own check. The largest accepted numbers are 2^32 - 1 for history_days
  // and 2^64 - 1 for threads. A missing history_days means 30, while null and 0 both mean no
  // limit.
  struct Case {
    std::string name, text;
    std::function<void(const Settings&)> check;
  } cases[] = {
      {"empty object", "{}", [](const Settings& s) { EXPECT_EQ(s.history_days, 30u); }},
      {"white space after", "{" + id + "} \t\r\n", [](const Settings& s) { EXPECT_EQ(s.install_id, kValidId); }},
      {"days missing", "{" + id + "}", [](const Settings& s) { EXPECT_EQ(s.history_days, 30u); }},
      {"days null keeps forever", "{\"history_days\":null," + id + "}",
       [](const Settings& s) { EXPECT_FALSE(s.history_days.has_value()); }},
      {"days zero reads as keep forever", "{\"history_days\":0," + id + "}",
       [](const Settings& s) { EXPECT_FALSE(s.history_days.has_value()); }},
      {"days max", "{\"history_days\":4294967295," + id + "}",
       [](const Settings& s) { EXPECT_EQ(s.history_days, 4294967295u); }},
      {"enum as object", "{\"ui_lang\":{\"en\":null}," + id + "}",
       [](const Settings& s) { EXPECT_EQ(s.ui_lang, UiLang::En); }},
      {"diag_auto needs diag_asked", "{\"diag_auto\":true,\"diag_asked\":false," + id + "}",
       [](const Settings& s) { EXPECT_FALSE(s.diag_auto); }},
      {"unknown key skipped", "{\"colour\":{\"deep\":[1,2]}," + id + "}",
       [](const Settings& s) { EXPECT_EQ(s.install_id, kValidId); }},
      {"me with unknown members", "{\"me\":{\"plan\":\"pro\",\"email\":\"m@x.io\"}," + id + "}",
       [](const Settings& s) { EXPECT_EQ(s.me, Me{"m@x.io"}); }},
      {"me without email", "{\"me\":{}," + id + "}", [](const Settings& s) { EXPECT_EQ(s.me, Me{""}); }},
      {"threads max", "{\"threads\":18446744073709551615," + id + "}",
       [](const Settings& s) { EXPECT_EQ(s.threads, 18446744073709551615ull); }},
      {"positional array", "[\"ru\",2,\"local\"]",
       [](const Settings& s) {
         // Array entries are taken in the order of the saved keys: "ru" is ui_lang, 2 is threads,
         // "local" is engine. The array may stop early; sound_set, tenth in that order, gets its
         // default.
         EXPECT_EQ(s.ui_lang, UiLang::Ru);
         EXPECT_EQ(s.threads, 2u);
         EXPECT_EQ(s.engine, Engine::Local);
         EXPECT_EQ(s.sound_set, SoundSet::Pup);
       }},
      {"every enum value", "{\"sound_set\":\"ultra-minimal\",\"text_size\":\"small\",\"engine\":\"cloud\"," + id + "}",
       [](const Settings& s) {
         EXPECT_EQ(s.sound_set, SoundSet::UltraMinimal);
         EXPECT_EQ(s.text_size, TextSize::Small);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    Settings s = Settings::load();
    c.check(s);
    // No ".bad" file means the text was accepted. The file is not removed between cases, so after
    // one wrong rejection the later cases fail here too: look at the first.
    EXPECT_FALSE(fs::exists(fs::path(file().string() + ".bad")));
  }
}

TEST_F(SettingsTest, PresentIdAndSealedTokenMeanNothingIsWrittenAtLoad) {
  // The id is present and there is no account with a plain token, so load() has no cause to write.
  // The diag_auto value is one that load() corrects in memory, which alone must not trigger a
  // write.
  std::string text = std::string("{\"install_id\":\"") + kValidId + "\",\"diag_auto\":true}";
  write(text);
  Settings s = Settings::load();
  EXPECT_FALSE(s.diag_auto);  // diag_asked is false
  EXPECT_EQ(read(), text);    // the file keeps its value until the next save
}

TEST_F(SettingsTest, PlainTokenIsSealedAtOnceAndReadBack) {
  write(std::string("{\"account\":{\"email\":\"a@b.cd\",\"refresh_token\":\"secret-refresh\",\"device_id\":\"dev1\"},"
                    "\"install_id\":\"") +
        kValidId + "\"}");
  Settings s = Settings::load();
  ASSERT_TRUE(s.account.has_value());
  EXPECT_EQ(s.account->refresh_token, "secret-refresh");
  EXPECT_EQ(s.account->device_id, "dev1");
  // The plain token must be gone from the whole file as soon as load() returns, without a call to
  // save().
  std::string saved = read();
  EXPECT_EQ(saved.find("secret-refresh"), std::string::npos);
  auto sealed = read_json()["account"]["refresh_token"].get<std::string>();
  EXPECT_TRUE(token_seal::is_sealed(sealed));
  // Loading again opens the sealed token and writes nothing.
  Settings again = Settings::load();
  // Equality covers the token too, so the sealed text opened to the same secret.
  EXPECT_EQ(again, s);
  EXPECT_EQ(read(), saved);
}

// An account whose token can't be opened is dropped along with the profile in me, so no half
// signed-in state remains. The save must come before the keyring is cleared, so that the file
// holds a token sealed with the lost key.
TEST_F(SettingsTest, TokenSealedWithAnotherKeySignsOut) {
  Settings s;
  s.install_id = kValidId;
  s.account = AccountSettings{"a@b.cd", "tok", "d"};
  s.me = Me{"a@b.cd"};
  s.save();
  platform_.secrets.secrets.clear();  // another user's keyring: the key is gone
  Settings loaded = Settings::load();
  EXPECT_FALSE(loaded.account.has_value());
  EXPECT_FALSE(loaded.me.has_value());
}

TEST_F(SettingsTest, WithoutKeyringTheTokenIsNeverWritten) {
  // The log outlives a single test; without clearing it, a line from an earlier one could satisfy
  // the search below.
  applog::clear_for_tests();
  platform_.secrets.unavailable = true;
  Settings s;
  s.install_id = kValidId;
  s.account = AccountSettings{"a@b.cd", "plain-secret", std::nullopt};
  s.save();
  std::string saved = read();
  EXPECT_EQ(saved.find("plain-secret"), std::string::npos);
  // The account is written as null as a whole, not with its email and an empty token: a file whose
  // account lacks a token is rejected at load.
  EXPECT_TRUE(read_json()["account"].is_null());
  bool logged = false;
  for (const auto& line : applog::snapshot())
    logged |= line.find("the sign-in is kept in memory only") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A keyring that locks during a session: a save (of another setting) keeps
// the sign-in in the file for as long as the token is the one the file holds
// sealed, whether that text was written by this run or read at its start. A
// token refreshed meanwhile cannot be sealed, so it is not written at all.
TEST_F(SettingsTest, AKeyringThatLocksKeepsTheSealedSignInOfTheSameToken) {
  Settings s;
  s.install_id = kValidId;
  s.account = AccountSettings{"a@b.cd", "tok", "d"};
  s.save();
  // Kept to compare with later files: while the keyring is locked, this exact text has to be
  // reused, since no new one can be made.
  const std::string sealed = read_json()["account"]["refresh_token"].get<std::string>();

  platform_.secrets.locked = true;
  s.history_days = 7;
  s.save();
  EXPECT_EQ(read_json()["account"]["refresh_token"], sealed);
  // The locked keyring must not hold back the unrelated setting.
  EXPECT_EQ(read_json()["history_days"], 7);

  // Written by an earlier run, opened at this run's start.
  platform_.secrets.locked = false;
  // Sealing needs the keyring, so this runs after unlocking and before it is locked again.
  const std::string earlier = token_seal::seal("earlier-tok").value();
  // Written by hand, not with save(), so the sealed text can become known to this run only through
  // load().
  write(std::string("{\"account\":{\"email\":\"a@b.cd\",\"refresh_token\":\"") + earlier +
        "\",\"device_id\":\"d\"},\"install_id\":\"" + kValidId + "\"}");
  Settings loaded = Settings::load();
  // Must hold before going on, since the account is dereferenced below.
  ASSERT_EQ(loaded.account, (AccountSettings{"a@b.cd", "earlier-tok", "d"}));
  platform_.secrets.locked = true;
  loaded.hotkey = "Ctrl+Alt+F9";
  loaded.save();
  EXPECT_EQ(read_json()["account"]["refresh_token"], earlier);
  EXPECT_EQ(read_json()["hotkey"], "Ctrl+Alt+F9");

  // The file's sealed text now belongs to an older token. Keeping it would store a token that
  // differs from the one in use, so the account becomes null in the file while the object in
  // memory keeps it.
  loaded.account->refresh_token = "refreshed-secret";
  loaded.save();
  EXPECT_TRUE(read_json()["account"].is_null());
  EXPECT_EQ(read().find("refreshed-secret"), std::string::npos);
  EXPECT_TRUE(loaded.account.has_value()) << "still signed in for this run";
}

TEST_F(SettingsTest, SaveRoundTripsEveryField) {
  Settings s;
  s.ui_lang = UiLang::En;
  s.threads = 3;
  s.engine = Engine::Local;
  // The non-ASCII letter checks that sealing and opening keep the token's bytes.
  s.account = AccountSettings{"a@b.cd", "tok\u00e9n", "dev"};
  s.me = Me{"a@b.cd"};
  s.me_checked = 1700000000;
  s.diag_auto = true;
  s.diag_asked = true;
  s.install_id = kValidId;
  s.sound_set = SoundSet::Off;
  s.text_size = TextSize::Large;
  s.history_days = 7;
  s.hotkey = "Ctrl+Alt+F9";
  s.autostart = true;
  s.save();
  EXPECT_EQ(Settings::load(), s);
  // The temporary file that save() writes beside the target must not be left behind.
  EXPECT_FALSE(fs::exists(fs::path(file().string() + ".tmp")));
}

TEST_F(SettingsTest, FailedSaveLeavesThePreviousFileAndSaysSoOnce) {
  Settings s;
  s.install_id = kValidId;
  s.save();
  std::string before = read();
  applog::clear_for_tests();
  // The temporary sibling cannot be created (a folder stands in its place).
  fs::create_directory(fs::path(file().string() + ".tmp"));
  // A real change, so that a save that got through would alter the file and fail the comparison
  // with the earlier text.
  s.engine = Engine::Local;
  s.save();
  // The second save fails in the same way but must add no second line; the count below relies on
  // the log having been cleared.
  s.save();
  EXPECT_EQ(read(), before);
  const std::vector<std::string> lines = applog::snapshot();
  ASSERT_EQ(lines.size(), 1u);
  // Only the end of the line is compared, which leaves room for whatever the log puts in front.
  EXPECT_TRUE(lines[0].ends_with("ravlen: settings: not saved (write " + file().string() +
                                 ".tmp: not a regular file); the settings are kept in memory"))
      << lines[0];

  // No settings folder at all (no home): load still gives defaults, save does nothing.
  platform_.folders.config.reset();
  EXPECT_FALSE(Settings::path().has_value());
  Settings none = Settings::load();
  EXPECT_TRUE(none.install_id.has_value());
  // Without a folder there is nowhere to write; the call has to return without throwing.
  none.save();
}

}  // namespace
}  // namespace ravlen
