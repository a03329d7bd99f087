// The built-in brand dictionary: canonical spellings of product, service and
// technology names with the spellings speech recognition writes for them
// (lower-case Latin forms, Russian and Ukrainian transliterations, case forms).
// Many Cyrillic forms are a stem followed by each ending of a fixed set.
#include <initializer_list>
#include <string_view>

#include "ravlen/text.h"

namespace ravlen::text {
namespace {

using List = std::initializer_list<std::string_view>;

// Case endings. Set A: the bare stem and the common Russian and Ukrainian
// endings; set C: set A without its Ukrainian endings; set B: for stems that
// lack the word's final "а" ("графан" for Grafana), so no bare stem.
constexpr std::string_view kSetA[] = {"", "а", "е", "у", "ом", "ы", "ов", "і", "ів"};
constexpr std::string_view kSetB[] = {"а", "ы", "е", "у", "ой", "и", "і", "ою"};
// Seven endings against nine in set A, so a stem moved from A to C loses exactly its forms in "і"
// and "ів".
constexpr std::string_view kSetC[] = {"", "а", "е", "у", "ом", "ы", "ов"};

enum class Endings { A, B, C };

// The spans point at constants with static storage, so they stay valid for the whole run. A new
// set needs its own case here, or its stems fall through to the empty span.
std::span<const std::string_view> endings(Endings set) {
  switch (set) {
    case Endings::A:
      return kSetA;
    case Endings::B:
      return kSetB;
    case Endings::C:
      return kSetC;
  }
  // Reached only for a value outside the enumeration; the empty span then makes expand() add
  // nothing, not even the bare stem.
  return {};
}

// Builds the dictionary row by row into a vector owned by the caller. Each public method opens one
// new entry and fills its variants in argument order: plain spellings, expanded stems, then
// leftovers. Nothing is sorted, checked for duplicates or compared with other rows, so a spelling
// given twice is stored twice.
class Table {
 public:
  explicit Table(std::vector<BrandEntry>& rows) : rows_(rows) {}

  // A row given as one plain list.
  void row(std::string_view canonical, List variants) {
    // The reference is good only until the next start(), which may move the rows; each method
    // finishes its entry before another begins.
    BrandEntry& e = start(canonical);
    append(e, variants);
  }

  // A row with one stem expansion between two plain lists.
  void stems(std::string_view canonical, List before, Endings set, List stem_list, List after = {}) {
    BrandEntry& e = start(canonical);
    append(e, before);
    // The number of variants is the plain ones plus stems times endings: 2 plain, 2 stems with set
    // A and 2 more plain make 2 + 18 + 2 = 22.
    expand(e, set, stem_list);
    append(e, after);
  }

  // A row with two expansions: set A over the first stems, then set C.
  void stems_ac(std::string_view canonical, List before, List stems_a, List stems_c, List after = {}) {
    BrandEntry& e = start(canonical);
    append(e, before);
    // Set A adds nine forms per stem and set C seven, so choosing the list for a stem decides
    // whether its Ukrainian endings exist.
    expand(e, Endings::A, stems_a);
    expand(e, Endings::C, stems_c);
    append(e, after);
  }

 private:
  // Opens a new entry even if the same canonical name was used before; two rows for one name are
  // not merged.
  BrandEntry& start(std::string_view canonical) {
    rows_.push_back(BrandEntry{std::string(canonical), {}});
    return rows_.back();
  }
  static void append(BrandEntry& e, List list) {
    // Copies the text into owned strings, so the entry does not depend on the temporary list,
    // which ends with the call.
    for (std::string_view v : list) e.variants.emplace_back(v);
  }
  // Joins stem and ending by plain concatenation, with no spelling rules: a stem whose last letter
  // changes or drops before an ending does not fit here and needs its forms written out in a row.
  // The empty ending of sets A and C yields the stem itself.
  static void expand(BrandEntry& e, Endings set, List stem_list) {
    for (std::string_view stem : stem_list) {
      for (std::string_view ending : endings(set)) {
        std::string v(stem);
        v += ending;
        e.variants.push_back(std::move(v));
      }
    }
  }

  // A reference, not a copy: the vector must outlive the Table, as it does in builtin_brands().
  std::vector<BrandEntry>& rows_;
};

constexpr Endings A = Endings::A;
constexpr Endings B = Endings::B;
// These short names let the rows below give their ending set as a single letter.
constexpr Endings C = Endings::C;

}  // namespace

// Builds the whole dictionary anew on each call and returns it by value, so a caller may change
// its copy freely. The variants are written in lower case, while the canonical name carries the
// capitals, spaces and punctuation wanted in the text.
std::vector<BrandEntry> builtin_brands() {
  std::vector<BrandEntry> rows;
  // Only saves reallocations; the row count may pass this figure without harm, because Table
  // refers to the vector and not to its elements.
  rows.reserve(244);
  Table t(rows);

  // AI and machine learning
  t.row("Amber Pelican",
        {"amber pelican", "amber pelicans", "amberpelican", "amberpelicans", "amber pelicans's", "amber pelicans’s",
         "amberpelicans's", "amberpelicans’s", "amber pelican's", "amber pelican’s", "amberpelican's", "amberpelican’s",
         "эмбер пеликанс", "эмбер пеликанз", "эмбер пеликан", "эмберпеликанс", "эмберпеликанз", "эмберпеликан"});
  // Joined and spaced spellings are separate variants; neither is derived from the other, so a new
  // brand needs both where both occur.
  t.row("ChatGPT", {"chatgpt", "chat gpt", "чатгпт", "чат гпт", "чат джипити", "чатджипити"});
  t.row("OpenAI", {"openai", "open ai", "опенай", "опен эйай", "опенэйай", "опен аі", "опенаі"});
  // The Latin side lists only the form with "ai"; the bare word "anthropic" is not a variant.
  t.row("Anthropic", {"anthropic ai", "антропик", "антропік"});
  t.row("Claude Code", {"claude code", "клод код"});
  t.row("Google Gemini", {"google gemini", "гугл джемини", "гугл джеміні"});
  t.row("Perplexity AI", {"perplexity ai", "перплексити", "перплексіті"});
  // The middle list takes set A, giving "дипсик", "дипсика", "дипсиком" and so on. The spaced
  // forms stand in the last list and therefore get no endings.
  t.stems("DeepSeek", {"deepseek", "deep seek"}, A, {"дипсик", "діпсік"}, {"дип сик", "діп сік"});
  t.row("Midjourney", {"midjourney", "mid journey", "миджорни", "міджорні"});
  t.row("Hugging Face", {"hugging face", "huggingface", "хаггинг фейс", "хаггінг фейс"});
  t.row("LangChain", {"langchain", "lang chain", "лангчейн", "лангчейні"});
  t.row("LlamaIndex", {"llamaindex", "llama index", "ламаиндекс", "лама індекс"});
  t.row("ElevenLabs", {"elevenlabs", "eleven labs", "элевенлабс", "элевен лабс"});
  t.row("PyTorch", {"pytorch", "py torch", "пайторч", "пайторча", "пайторче", "пайторчі"});
  t.row("TensorFlow", {"tensorflow", "tensor flow", "тензорфлоу", "тензор флоу"});
  t.row("ONNX", {"onnx", "онникс", "онікс"});
  t.row("Core ML", {"core ml", "кор мл", "кор эмэль"});
  t.row("xAI", {"xai", "икс эйай"});
  t.row("Stable Diffusion", {"stable diffusion", "стейбл диффьюжн", "стейбл дифьюжн"});
  // Endings written out by hand. Set B over "оллам" would give these six Cyrillic forms and also
  // "оллами" and "олламою".
  t.row("Ollama", {"ollama", "оллама", "олламы", "олламе", "олламу", "олламой", "олламі"});
  // Needs both words: "cursor" alone is an ordinary English word and is not listed.
  t.row("Cursor AI", {"cursor ai"});

  // Code hosting and developer tools
  t.stems_ac("GitHub", {"github", "git hub"}, {"гитхаб", "гетхаб", "гитхап", "гітхаб"}, {"гит хаб"},
             {"гіт хаб", "гитхъб"});
  t.row("GitHub Actions", {"github actions", "гитхаб экшнс", "гітхаб екшнс"});
  t.row("GitHub Copilot", {"github copilot", "гитхаб копилот", "гітхаб копілот"});
  t.row("GitHub Pages", {"github pages", "гитхаб пейджес", "гітхаб пейджес"});
  // Makes 2 + 2 × 9 + 7 + 1 = 28 variants. The spaced "гит лаб" takes set C and so gets "гит
  // лабом" but no form in "і"; the Ukrainian "гіт лаб" stays uninflected.
  t.stems_ac("GitLab", {"gitlab", "git lab"}, {"гитлаб", "гітлаб"}, {"гит лаб"}, {"гіт лаб"});
  // This one word is also the first word of "гит хаб" and "гит лаб" in the rows above, so the
  // spellings of different rows can overlap.
  t.row("Git", {"гит"});
  t.stems("Bitbucket", {"bitbucket", "bit bucket"}, A, {"битбакет", "бітбакет"});
  t.row("Stack Overflow", {"stack overflow", "stackoverflow", "стек оверфлоу", "стэк оверфлоу"});
  t.row("VS Code", {"vscode", "vs code", "вс код", "вэ эс код", "виэс код"});
  t.row("Visual Studio", {"visual studio", "визуал студио", "вижуал студио", "візуал студіо"});
  t.row("Xcode", {"xcode", "икскод", "ікс код"});
  t.row("JetBrains", {"jetbrains", "jet brains", "джетбрейнс", "джет брейнс"});
  t.row("IntelliJ", {"intellij", "интеллидж", "інтеллідж"});
  // Contains the whole of the IntelliJ spellings as its first word; the longer product name needs
  // a row of its own to keep "IDEA" in capitals.
  t.row("IntelliJ IDEA", {"intellij idea", "интеллидж идея", "інтеллідж ідея"});
  t.stems("PyCharm", {"pycharm", "py charm"}, A, {"пайчарм"});
  t.stems("WebStorm", {"webstorm", "web storm"}, A, {"вебшторм", "вэбшторм"});
  t.row("PhpStorm", {"phpstorm", "php storm", "пхпшторм", "пхп шторм"});
  t.row("GoLand", {"goland", "голенд", "голанд"});
  t.row("Android Studio", {"android studio", "андроид студио", "андроїд студіо"});
  t.row("Sublime Text", {"sublime text", "сублайм текст", "саблайм текст"});
  t.row("Replit", {"replit", "реплит", "репліт"});
  t.row("LeetCode", {"leetcode", "leet code", "литкод", "літкод"});

  // Languages and frameworks
  t.stems("TypeScript", {"type script"}, A, {"тайпскрипт", "тайпскріпт"});
  // Three stems with set A give 27 forms, 29 with the Latin ones. "джаваскрипт" and "яваскрипт"
  // are separate stems because expansion only changes the end of a word.
  t.stems("JavaScript", {"javascript", "java script"}, A, {"джаваскрипт", "яваскрипт", "джаваскріпт"});
  // Five of the nine forms set A would make; "пайтону", "пайтоны", "пайтонов" and "пайтонів" are
  // not covered.
  t.row("Python", {"пайтон", "пайтона", "пайтоне", "пайтоном", "пайтоні"});
  t.row("Kotlin", {"котлин", "котлина", "котлине", "котлін", "котліні"});
  // The empty first list means that no Latin form is a variant; "react" is also an English verb.
  // Only the nine forms of "реакт" are stored.
  t.stems("React", {}, A, {"реакт"});
  t.row("React Native", {"react native", "реакт нейтив", "реакт нейтів"});
  // The lower-case "node.js" is listed too, since it differs from the canonical name in its
  // capital.
  t.row("Node.js", {"nodejs", "node js", "node.js", "нод джейэс", "нод джей ес", "нода джейэс"});
  t.row("Next.js", {"next.js", "next js", "nextjs", "некст джейэс", "некст джей ес"});
  t.row("Nuxt", {"nuxt", "накст", "нукст"});
  t.row("Vue.js", {"vuejs", "vue js", "vue.js", "вью джейэс", "в'ю джей ес"});
  t.row("SvelteKit", {"sveltekit", "svelte kit", "свелткит", "свелткіт"});
  t.row("AngularJS", {"angularjs", "angular js"});
  t.row("Tailwind CSS", {"tailwind css", "тейлвинд цсс", "тейлвінд цсс"});
  t.stems("Webpack", {"webpack"}, A, {"вебпак", "вэбпак"});
  t.row("ESLint", {"eslint", "еслинт", "еслінт"});
  t.row("FastAPI", {"fastapi", "fast api", "фастапи", "фаст апі"});
  t.row("Django", {"django", "джанго", "джанґо"});
  t.row("Spring Boot", {"spring boot", "спринг бут", "спрінг бут"});
  t.row("Ruby on Rails", {"ruby on rails", "руби он рейлс", "рубі он рейлс"});
  t.row("Laravel", {"laravel", "ларавел", "ларавель", "ларавелі"});
  t.row("SwiftUI", {"swiftui", "свифт юай", "свіфт юай"});

  // APIs, protocols and data
  t.row("API", {"апиай", "апи ай", "эйпиай", "эй пи ай"});
  t.row("REST API", {"rest api", "рест апи", "рест апі"});
  t.row("GraphQL", {"graphql", "graph ql", "графкьюэль", "граф кьюэль"});
  t.row("gRPC", {"grpc", "джирписи", "джи ар пи си"});
  t.row("WebRTC", {"webrtc", "web rtc", "вебртс", "веб ртс"});
  // The Cyrillic plurals belong to this singular name, so "вебсокеты" leads to "WebSocket"; the
  // next row holds only the Latin plurals.
  t.row("WebSocket", {"websocket", "web socket", "вебсокет", "веб сокет", "вебсокеты", "вебсокетов", "вебсокетах"});
  t.row("WebSockets", {"websockets", "web sockets"});
  t.row("OAuth", {"oauth", "оаут", "оаус"});
  t.row("URL", {"юрл", "юарэль", "ю ар эль"});
  t.row("PDF", {"пдф", "пэдээф", "пидиэф", "пи ди эф"});
  t.row("SQL", {"эскьюэль", "эс кью эль", "эскуэль"});
  t.row("PostgreSQL", {"postgresql", "postgre sql", "постгрес", "постгреса", "постгресе", "постгресом", "постгресі",
                       "постгрескуэль"});
  t.row("MySQL", {"mysql", "майэскьюэль", "май эс кью эль"});
  t.row("SQLite", {"sqlite", "эскьюлайт", "эс кью лайт"});
  t.row("MongoDB", {"mongodb", "mongo db", "монгодб", "монго дб"});
  t.stems("ClickHouse", {"clickhouse"}, A, {"кликхаус", "клікхаус"});
  // Each spelling carries a second word. The bare "редис" is also the Russian for radish and is
  // not listed.
  t.row("Redis", {"redis cache", "редис бд", "редис кэш"});
  t.row("BigQuery", {"bigquery", "big query", "бигквери", "біг квері"});
  t.row("Elasticsearch", {"elasticsearch", "elastic search", "эластиксерч", "еластік серч"});
  t.row("Supabase", {"supabase", "супабейз", "супабейс"});
  // The only Latin spelling includes "google"; the Cyrillic ones stand alone.
  t.row("Firebase", {"google firebase", "фаербейз", "файрбейз", "фаербейс", "файрбейс", "фаєрбейз"});

  // Hosting and cloud
  t.row("Cloudflare", {"cloudflare", "cloud flare", "клаудфлер", "клаудфлэр"});
  t.stems("Vercel", {"vercel"}, A, {"версел"});
  t.row("Netlify", {"netlify", "нетлифай", "нетліфай"});
  t.stems("Hetzner", {"hetzner"}, A, {"хетцнер", "хетснер"});
  t.row("DigitalOcean", {"digitalocean", "digital ocean", "диджитал оушен", "діджитал оушен"});
  t.row("Linode", {"linode", "линод", "лінод"});
  t.row("Heroku", {"heroku", "хероку", "героку"});
  t.row("Amazon Web Services", {"amazon web services"});
  t.row("Google Cloud", {"google cloud", "гугл клауд", "гугл клаут"});
  t.row("Microsoft Azure", {"microsoft azure", "майкрософт азур", "майкрософт ажур"});
  // Set C alone gives seven forms, from "докер" to "докеров"; the Ukrainian "докері" is not among
  // them, nor is the Latin word.
  t.stems("Docker", {}, C, {"докер"});
  // The hyphenated command name is a variant of its own, as hyphens are not treated as spaces
  // here.
  t.row("Docker Compose", {"docker compose", "docker-compose", "докер компоуз", "докер композ"});
  t.row("Docker Hub", {"docker hub", "dockerhub", "докер хаб", "докерхаб"});
  t.row("Kubernetes", {"kubernetes", "кубернетес", "кубернетиса", "кубернетисе", "кубернетесі", "кубернетіс"});
  // The stem drops the final "а", which set B puts back: "графана", "графаны", "графану",
  // "графаной". With set A the cut stem "графан" would itself become a variant.
  t.stems("Grafana", {"grafana"}, B, {"графан"});
  t.row("Datadog", {"datadog", "датадог", "дата дог"});
  t.row("Nginx", {"nginx", "энджинкс", "энжинкс", "нгинкс"});
  // Listed with a straight apostrophe and with none; a curly one would be another spelling.
  t.row("Let's Encrypt", {"let's encrypt", "lets encrypt", "летс энкрипт"});
  t.row("Ubuntu", {"ubuntu", "убунту", "юбунту"});
  t.row("Debian", {"debian", "дебиан", "дебіан", "дебиане"});
  // Two stems, one per language, give 18 forms. Each stem gets all nine endings, so Russian stems
  // also take Ukrainian endings and the other way round.
  t.stems("Linux", {}, A, {"линукс", "лінукс"});
  t.row("Raspberry Pi", {"raspberry pi", "распберри пай", "распберрі пай"});

  // Apple
  t.row("Apple", {"эппл", "эпл", "эппла", "эпла", "эпплом", "еппл"});
  t.stems("iPhone", {"iphone"}, A, {"айфон"});
  t.stems("iPad", {"ipad"}, A, {"айпад"});
  t.row("iPadOS", {"ipados", "айпад ос", "айпадос"});
  t.stems("MacBook", {"macbook", "mac book"}, A, {"макбук"});
  t.row("MacBook Air", {"macbook air", "макбук эйр", "макбук эир"});
  // In "макбука про" the ending sits on the first word, which stem expansion cannot produce
  // because it only appends at the very end.
  t.row("MacBook Pro", {"macbook pro", "макбук про", "макбука про"});
  t.row("iMac", {"imac"});
  t.row("Mac mini", {"mac mini", "мак мини", "мак міні"});
  t.row("Mac Studio", {"mac studio", "мак студио", "мак студіо"});
  // The plural forms are spelled out, as the name is already a plural and takes a further "ы" or
  // "ов" in Russian speech.
  t.row("AirPods", {"airpods", "air pods", "аирподс", "эйрподс", "аирподсы", "эйрподсы", "аирподсов", "эйрподсов",
                    "еірподс", "еірподси"});
  t.row("AirPods Pro", {"airpods pro", "аирподс про", "еірподс про"});
  t.row("AirTag", {"airtag", "эйртег", "эйртэг"});
  t.row("Apple Watch", {"apple watch", "эппл вотч", "эпл вотч"});
  t.row("Apple TV", {"apple tv", "эппл тв", "эпл тв"});
  t.row("Apple Pay", {"apple pay", "эппл пей", "эпл пей"});
  t.row("Apple Silicon", {"apple silicon", "эппл силикон", "еппл сілікон"});
  t.row("Apple Music", {"apple music", "эппл мьюзик", "еппл мюзік"});
  t.row("iOS", {"ios", "айос", "ай ос"});
  t.row("macOS", {"macos", "mac os", "макос", "мак ос"});
  t.row("watchOS", {"watchos", "вотчос", "вотч ос"});
  t.row("visionOS", {"visionos", "вижнос", "віжн ос"});
  t.row("App Store", {"app store", "appstore", "апстор", "апсторе", "апстора", "апсторі", "эпстор", "эп стор",
                      "ап стор", "апп стор"});
  t.row("TestFlight", {"testflight", "test flight", "тестфлайт", "тест флайт"});
  t.row("iCloud", {"icloud", "айклауд", "ай клауд"});
  t.row("FaceTime", {"facetime", "face time", "фейстайм", "фейс тайм"});
  // Has Cyrillic spellings only; the Latin "airdrop" is not a variant.
  t.row("AirDrop", {"эйрдроп", "аирдроп", "эйр дроп", "ейрдроп"});
  t.row("iMessage", {"imessage", "аймесседж", "аймессадж"});

  // Google
  t.stems("Android", {}, C, {"андроид"});
  // Nine forms of "гугл" and one extra spelling make ten. The product rows below begin with the
  // same word, so each of them overlaps with this row.
  t.stems("Google", {}, A, {"гугл"}, {"гугъл"});
  t.row("Google Play", {"google play", "гугл плей", "гугл плэй"});
  t.row("Google Docs", {"google docs", "гугл докс", "гугл доксы"});
  t.row("Google Sheets", {"google sheets", "гугл шитс", "гугл шітс"});
  t.row("Google Slides", {"google slides", "гугл слайдс", "гугл слайды"});
  t.row("Google Drive", {"google drive", "гугл драйв", "гугл драйве"});
  t.row("Google Meet", {"google meet", "гугл мит", "гугл міт"});
  t.row("Google Maps", {"google maps", "гугл мапс", "гугл мапсы"});
  t.row("Google Chrome", {"google chrome", "гугл хром", "гугл хроме"});
  t.row("Google Analytics", {"google analytics", "гугл аналитикс", "гугл аналітікс", "гугл аналитика"});
  t.row("Google Ads", {"google ads", "гугл адс", "гугл эдс"});
  t.row("Google Pay", {"google pay", "гугл пей", "гугл пэй"});
  t.row("Google Workspace", {"google workspace", "гугл воркспейс", "гугл ворк спейс"});
  // Three stems cover different ways to say the first letter or vowel: 2 + 3 × 9 = 29 variants.
  t.stems("Gmail", {"gmail", "g mail"}, A, {"джимейл", "гмейл", "джимэйл"});
  t.stems("Chromebook", {"chromebook", "chrome book"}, A, {"хромбук"});

  // Microsoft and PC hardware
  t.row("Microsoft", {"microsoft", "майкрософт", "микрософт", "мікрософт"});
  t.row("Microsoft Teams", {"microsoft teams", "майкрософт тимс", "майкрософт тімс"});
  t.row("Microsoft 365", {"microsoft 365", "майкрософт 365"});
  t.row("OneDrive", {"onedrive", "one drive", "уандрайв", "ван драйв"});
  t.row("SharePoint", {"sharepoint", "шарепоинт", "шерпоінт"});
  // The last list is left out and defaults to empty, so the row has 1 + 9 + 7 = 17 variants.
  t.stems_ac("PowerPoint", {"powerpoint"}, {"пауэрпоинт"}, {"пауэр поинт"});
  t.stems("Excel", {}, A, {"эксель", "ексель"});
  t.row("Word", {"ворд", "ворде", "ворда"});
  t.row("Power BI", {"power bi", "пауэр би ай", "пауер бі ай"});
  t.row("Windows", {"виндовс", "віндовс"});
  t.row("ThinkPad", {"thinkpad", "синкпад", "сінкпад"});
  t.row("PlayStation", {"playstation", "play station", "плейстейшн", "плейстейшен"});
  t.stems("Xbox", {"xbox"}, A, {"иксбокс", "іксбокс"});
  t.row("Nintendo", {"nintendo", "нинтендо", "нінтендо"});
  t.row("Nintendo Switch", {"nintendo switch", "нинтендо свитч", "нінтендо світч"});
  t.row("Nvidia", {"nvidia", "нвидиа", "нвидия", "нвідіа"});
  t.row("GeForce", {"geforce", "джифорс", "жифорс"});
  // Written out because the final "й" drops before an ending: "вайфай" gives "вайфая", whereas
  // expansion would make "вайфайа".
  t.row("Wi-Fi", {"wi-fi", "wifi", "wi fi", "вайфай", "вай фай", "вайфая", "вайфаю", "вайфае", "вайфаем", "вайфаї"});
  t.row("USB-C", {"usb-c", "usb c", "usbc", "юэсби си", "юсб си", "юсб сі"});
  t.stems("Bluetooth", {"bluetooth"}, A, {"блютус", "блютуз"});
  t.row("HDMI", {"hdmi", "хдми", "хдмі"});

  // Social, media and messaging
  t.stems("YouTube", {"youtube"}, A, {"ютуб", "ютюб"});
  t.row("YouTube Shorts", {"youtube shorts", "ютуб шортс", "ютуб шорты"});
  t.row("YouTube Music", {"youtube music", "ютуб мьюзик", "ютуб мюзік"});
  // Same shape as the GitLab row: joined stems with set A, the Russian spaced stem with set C and
  // the Ukrainian spaced form bare, 28 in all.
  t.stems_ac("TikTok", {"tiktok", "tik tok"}, {"тикток", "тікток"}, {"тик ток"}, {"тік ток"});
  // The spelling with a double "м" needs its own stem, as no ending in set A begins with that
  // letter and a lone "м".
  t.stems("Instagram", {"instagram"}, A, {"инстаграм", "инстаграмм", "інстаграм"});
  // Three Latin forms, five stems with nine endings and one bare form make 49 variants. Adding one
  // more stem here adds nine.
  t.stems("WhatsApp", {"whatsapp", "whats app", "what's app"}, A, {"ватсап", "вотсап", "вацап", "ватсапп", "вотсапп"},
          {"уотсап"});
  t.stems("Telegram", {}, C, {"телеграм", "телеграмм"});
  t.stems("Viber", {}, A, {"вайбер"}, {"вайбър"});
  t.row("WeChat", {"wechat", "вичат", "вічат"});
  t.stems("Facebook", {"facebook"}, A, {"фейсбук", "фэйсбук"});
  t.row("LinkedIn", {"linkedin", "линкедин", "линкдин", "лінкедін"});
  t.stems("Snapchat", {"snapchat"}, A, {"снапчат", "снэпчат"});
  t.row("Pinterest", {"pinterest", "пинтерест", "пінтерест"});
  t.stems("Reddit", {"reddit"}, A, {"реддит", "реддіт"});
  t.stems("Discord", {}, A, {"дискорд", "діскорд"});
  // The Ukrainian forms change the vowel inside the stem, "твич" to "твіч", so they are listed
  // beside the Russian ones.
  t.row("Twitch", {"твич", "твича", "твиче", "твичу", "твичом", "твіч", "твічі"});
  t.row("Substack", {"substack", "сабстек", "сабстэк"});
  t.row("Product Hunt", {"product hunt", "producthunt", "продакт хант", "продукт хант"});
  t.row("Trustpilot", {"trustpilot", "трастпилот", "трастпілот"});
  // As with "вайфай", the "й" gives way to the ending, hence "спотифая" and "спотіфаї" by hand.
  t.row("Spotify", {"spotify", "спотифай", "спотифая", "спотифае", "спотіфай", "спотіфаї"});
  t.row("SoundCloud", {"soundcloud", "саундклауд", "саунд клауд"});
  t.stems("Netflix", {"netflix"}, A, {"нетфликс", "нетфлікс"});

  // Design, video and productivity
  t.stems("Figma", {"figma"}, B, {"фигм", "фігм"});
  t.row("FigJam", {"figjam", "фигджем", "фіг джем"});
  t.stems("Photoshop", {"photoshop"}, A, {"фотошоп"});
  t.stems("Lightroom", {"lightroom"}, A, {"лайтрум"});
  t.row("Adobe After Effects", {"adobe after effects", "adobe aftereffects"});
  t.row("Premiere Pro", {"premiere pro", "премьер про", "прем'єр про"});
  t.row("Final Cut Pro", {"final cut pro", "файнал кат про", "файнл кат про"});
  t.row("DaVinci Resolve", {"davinci resolve", "da vinci resolve", "давинчи резолв", "давінчі резолв"});
  t.row("CapCut", {"capcut", "капкат", "кап кат"});
  t.row("Unreal Engine", {"unreal engine", "анриал энджин", "анріал енджин"});
  t.stems("Slack", {}, A, {"слак", "слэк", "слек"});
  // Set C gives 3 × 7 = 21 forms; the last list adds the single Ukrainian form "ноушені", which
  // that set cannot make.
  t.stems("Notion", {}, C, {"ноушн", "ношен", "ноушен"}, {"ноушені"});
  t.row("Evernote", {"evernote", "эверноут", "эвернот"});
  t.row("Todoist", {"todoist", "тудуист", "тудуіст"});
  t.row("Trello", {"trello", "трелло", "трело"});
  // Eight forms, all from set B: "джира", "джиры", "джиру", "джирой" and so on. Neither the cut
  // stem "джир" nor a Latin spelling is included.
  t.stems("Jira", {}, B, {"джир"});
  t.row("ClickUp", {"clickup", "click up", "кликап", "клікап"});
  t.row("Airtable", {"airtable", "эйртейбл", "эйр тейбл"});
  t.row("Calendly", {"calendly", "календли", "календлі"});
  t.row("Grammarly", {"grammarly", "граммарли", "граммарлі"});
  t.row("DeepL", {"deepl", "дипл", "діпл"});
  t.row("Duolingo", {"duolingo", "дуолинго", "дуолінго"});

  // Business, shopping and payments
  t.stems("HubSpot", {"hubspot"}, A, {"хабспот"});
  t.row("Salesforce", {"salesforce", "сейлсфорс", "сейлс форс"});
  t.row("Mailchimp", {"mailchimp", "мейлчимп", "мейлчімп"});
  t.row("Zendesk", {"zendesk", "зендеск", "зен деск"});
  t.row("Zapier", {"zapier", "запир", "запиер", "запієр"});
  t.row("DocuSign", {"docusign", "докусайн", "доку сайн"});
  t.row("1Password", {"1password", "ванпассворд"});
  t.row("Bitwarden", {"bitwarden", "битварден", "бітварден"});
  t.row("ProtonMail", {"protonmail", "proton mail", "протонмейл", "протон мейл"});
  t.row("Shopify", {"shopify", "шопифай", "шопіфай"});
  t.row("WooCommerce", {"woocommerce", "вукоммерс", "ву коммерс"});
  // Stems with double and single "с" are both needed, giving 1 + 18 = 19 variants.
  t.stems("WordPress", {"wordpress"}, A, {"вордпресс", "вордпрес"});
  t.row("Webflow", {"webflow", "вебфлоу", "веб флоу"});
  t.row("eBay", {"ebay", "ибэй", "ібей"});
  t.row("AliExpress", {"aliexpress", "ali express", "алиэкспресс", "алиэкспрес", "аліекспрес"});
  t.row("Airbnb", {"airbnb", "эйрбиэнби", "ейрбіенбі"});
  t.row("Booking.com", {"booking.com", "букинг ком", "букінг ком"});
  t.row("Uber Eats", {"uber eats", "убер итс", "убер ітс"});
  t.row("DoorDash", {"doordash", "door dash", "дордэш", "дордаш"});
  // No Latin spelling: "stripe" is a common English word, so only the nine forms of "страйп"
  // count.
  t.stems("Stripe", {}, A, {"страйп"});
  t.stems("PayPal", {"paypal", "pay pal"}, A, {"пейпал", "пэйпал"});
  t.stems("Mastercard", {"mastercard"}, A, {"мастеркард"});
  t.row("Apple Card", {"apple card"});
  // In Latin the name must be followed by "card" or "bank"; in Cyrillic "револют" stands alone
  // with all nine endings.
  t.stems("Revolut", {"revolut card", "revolut bank"}, A, {"револют"});
  t.row("Coinbase", {"coinbase", "коинбейс", "коінбейс"});
  t.stems("Binance", {"binance"}, A, {"бинанс", "бінанс"});
  t.row("MetaMask", {"metamask", "meta mask", "метамаск", "мета маск"});
  t.row("QuickBooks", {"quickbooks", "quick books", "квикбукс", "квікбукс"});
  // The Table still refers to rows here but is not used again, so handing the vector over is fine.
  return rows;
}

// Pairs of single words, the misheard spelling first and the wanted one second. There is no
// expansion of endings: "диплой" and "диплоя" each have a pair, and a form such as "диплоем" would
// need its own.
std::vector<WordFix> builtin_word_fixes() {
  return {
      {"диплой", "деплой"},
      {"диплоя", "деплоя"},
      {"диплоить", "деплоить"},
      {"лати", "латте"},
  };
}

}  // namespace ravlen::text
