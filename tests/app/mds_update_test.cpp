// update_mds end to end against a loopback HTTPS server: verification, the files, refusals of older data,
// the network failures and the proxy taken from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app_test_support.h"
#include "mds/mds_cache.h"
#include "mds/mds_download.h"
#include "mds/mds_settings.h"
#include "mds/mds_update.h"
#include "mds_loopback.h"

namespace app_test {
namespace {

namespace mds = corvyn_key_manager_lib::mds;

// Upper and lower case are separate variables in the environment. SetUp clears all eight so that
// the proxy settings of the machine running the tests cannot redirect a download.
constexpr const char* kProxyVariables[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};

// Holds three entries of which one is kept: the others have an all-zero AAGUID or no statement.
// The number is also put into the description, so payload(5) yields "Model 5" and a stored entry
// shows which download it came from.
std::string payload(int no, std::string_view aaguid = "0132d110-bf4e-4208-a403-ab4f5f12efe5") {
  return R"({"legalHeader":"Test terms","no":)" + std::to_string(no) +
         R"(,"nextUpdate":"2099-01-01","entries":[{"aaguid":")" + std::string(aaguid) +
         R"(","metadataStatement":{"description":"Model )" + std::to_string(no) +
         R"(","icon":"https://example.org/icon.png"},"statusReports":[{"status":"FIDO_CERTIFIED_L2"}]},)"
         R"({"aaguid":"00000000-0000-0000-0000-000000000000","metadataStatement":{"description":"zero"}},)"
         R"({"aaguid":"11111111-1111-1111-1111-111111111111"}]})";
}

// Reads in binary so that comparisons are byte for byte; a file that cannot be opened gives an
// empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own server, shell and app, while the signing chain is made once for the
// suite. The MDS settings and the environment belong to the whole process, so whatever SetUp
// changes there TearDown has to put back.
class MdsUpdateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { chain_ = new mds_pki::TestChain(mds_pki::make_chain()); }
  static void TearDownTestSuite() { delete chain_; }

  void SetUp() override {
    for (const char* name : kProxyVariables) {
      if (const char* value = std::getenv(name)) saved_env_.emplace_back(name, value);
      ::unsetenv(name);
    }
    // Runs on a server thread, hence the lock. The body is looked up per request, so a test can
    // call serve() between two updates to change what is delivered.
    server_.routes().Get("/", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(body_, "application/octet-stream");
    });
    // The port is chosen here, so url() must not be called any earlier.
    server_.start();
    mds::MdsSettings settings;
    settings.endpoint = server_.url("/");
    settings.signer_name = "mds.test.example";
    // Two unrelated roots are in play: this one vouches for the signature on the token, the CA
    // file below for the TLS connection.
    settings.trust_anchor = chain_->root.der();
    settings.tls_ca_file = server_.ca_file();
    settings.timeout = std::chrono::seconds(5);
    mds::set_mds_settings(settings);
  }
  void TearDown() override {
    mds::set_mds_settings(test_settings_before_);
    // Clearing first removes variables that a test set and that did not exist before; restoring
    // the saved ones alone would leave those behind.
    for (const char* name : kProxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_env_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  void serve(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  std::string serve_signed(int no) {
    // The line break is part of the served body and of the returned token, so it has to survive
    // verification and reach mds.jwt unchanged.
    auto token = mds_pki::sign_payload(*chain_, payload(no)) + "\n";
    serve(token);
    return token;
  }
  void point_at(const std::string& path) {
    // Starts from the current settings, so a timeout that the test has already shortened stays in
    // force.
    auto settings = mds::mds_settings();
    settings.endpoint = server_.url(path);
    mds::set_mds_settings(settings);
  }
  Answer update() {
    auto invocation = invoke(app_, "update_mds");
    EXPECT_TRUE(invocation.handled);
    return invocation.answer.value_or(Answer{});
  }
  std::filesystem::path file(const char* name) const { return shell_->app_data_dir() / name; }

  static mds_pki::TestChain* chain_;
  // Initialised while the fixture is constructed, before SetUp installs its own settings, so it
  // holds what was in force for the whole program.
  mds::MdsSettings test_settings_before_ = mds::mds_settings();
  std::vector<std::pair<std::string, std::string>> saved_env_;
  LoopbackHttpsServer server_;
  std::mutex mutex_;
  std::string body_;
  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  AppHandle app_ = make_app(shell_);
};
mds_pki::TestChain* MdsUpdateTest::chain_ = nullptr;

TEST_F(MdsUpdateTest, NewDataIsInstalledOnceThenReportedAsCurrent) {
  LogCapture log;
  const auto token = serve_signed(5);
  auto first = update();
  ASSERT_TRUE(first.resolved) << first.value.dump();
  EXPECT_TRUE(first.value["updated"].get<bool>());
  const auto& status = first.value["status"];
  EXPECT_EQ(status["no"], 5);
  EXPECT_EQ(status["entryCount"], 1) << "the all-zero AAGUID and the entry without a statement are left out";
  EXPECT_EQ(status["legalHeader"], "Test terms");
  EXPECT_EQ(read_file(file("mds.jwt")), token) << "mds.jwt keeps the body as received, line break included";
  auto stored = mds::parse_mds_cache(read_file(file("mds.json")));
  ASSERT_TRUE(stored) << stored.error();
  const auto& entry = stored->entries.at("0132d110bf4e4208a403ab4f5f12efe5");
  EXPECT_EQ(entry.description, "Model 5");
  EXPECT_FALSE(entry.icon) << "an icon given as a web address is dropped";
  EXPECT_EQ(stored->fetched_at, status["fetchedAt"]);
  // The lookup uses upper case and hyphens although the index key has neither, so the command has
  // to normalise what it is given.
  auto lookup = invoke(app_, "lookup_mds", {{"aaguid", "0132D110-BF4E-4208-A403-AB4F5F12EFE5"}}).answer;
  ASSERT_TRUE(lookup && lookup->resolved);
  EXPECT_EQ(lookup->value["certification"], "FIDO_CERTIFIED_L2");

  // The second run gets the same number 5. An equal status, fetchedAt included, and an unchanged
  // file show that the index is not written anew with a later fetch time.
  const auto json_before = read_file(file("mds.json"));
  auto second = update();
  ASSERT_TRUE(second.resolved) << second.value.dump();
  EXPECT_FALSE(second.value["updated"].get<bool>());
  EXPECT_EQ(second.value["status"], status);
  EXPECT_EQ(read_file(file("mds.json")), json_before);
  // Compares the full list, so a missing, repeated or additional INFO message under this target
  // fails as well.
  EXPECT_EQ(log.messages("INFO", "corvyn_key_manager_lib::commands"),
            (std::vector<std::string>{"Update metadata (MDS) succeeded (updated: true)",
                                      "Update metadata (MDS) succeeded (updated: false)"}));
}

TEST_F(MdsUpdateTest, SameDataAgainRestoresADeletedBlobFile) {
  const auto token = serve_signed(5);
  ASSERT_TRUE(update().resolved);
  // Only the token file goes; the index still says 5. The update therefore has nothing new to
  // report but must still notice the missing file and write it again.
  std::filesystem::remove(file("mds.jwt"));
  auto again = update();
  ASSERT_TRUE(again.resolved);
  EXPECT_FALSE(again.value["updated"].get<bool>());
  EXPECT_EQ(read_file(file("mds.jwt")), token);
}

TEST_F(MdsUpdateTest, OlderDataIsRefusedAndChangesNothing) {
  LogCapture log;
  const auto token = serve_signed(5);
  ASSERT_TRUE(update().resolved);
  const auto json_before = read_file(file("mds.json"));
  // Signed by the same chain as the first token, so the lower number is the only reason to refuse
  // it.
  serve_signed(4);
  auto older = update();
  ASSERT_FALSE(older.resolved);
  const std::string expected =
      "MDS_ROLLBACK: 保存済みのデータ (No.5) より古いデータ (No.4) が配信されたため、更新しませんでした。";
  EXPECT_EQ(older.error(), expected);
  EXPECT_EQ(read_file(file("mds.json")), json_before);
  EXPECT_EQ(read_file(file("mds.jwt")), token);
  // The refusal is logged once, as a warning, with the same text that the caller receives.
  EXPECT_EQ(log.messages("WARN", "corvyn_key_manager_lib::app_log"),
            std::vector<std::string>{"Update metadata (MDS) failed: " + expected});
}

// Another instance of the program on the same data directory installed a newer download after this one read
// mds.json: the file on disk counts, so this one neither puts older data back nor keeps showing its own.
TEST_F(MdsUpdateTest, ANewerIndexWrittenByAnotherInstanceIsNotRolledBack) {
  serve_signed(5);
  ASSERT_TRUE(update().resolved);
  auto other = mds::parse_mds_cache(read_file(file("mds.json")));
  ASSERT_TRUE(other);
  // Raises the number on disk to 9 while the running app still holds 5 in memory.
  other->no = 9;
  std::ofstream(file("mds.json"), std::ios::binary | std::ios::trunc) << mds::serialize_mds_cache(*other);
  const auto json_before = read_file(file("mds.json"));

  // 7 lies between the two: newer than the index in memory, older than the one on disk. Only a
  // comparison with the file refuses it, and the message has to name No.9.
  serve_signed(7);
  auto older = update();
  ASSERT_FALSE(older.resolved);
  EXPECT_EQ(older.error(),
            "MDS_ROLLBACK: 保存済みのデータ (No.9) より古いデータ (No.7) が配信されたため、更新しませんでした。");
  EXPECT_EQ(read_file(file("mds.json")), json_before);
  // After the refusal the app reports 9, so it has taken over the index it found on disk in place
  // of its own 5.
  auto status = invoke(app_, "get_mds_status").answer;
  ASSERT_TRUE(status && status->resolved);
  EXPECT_EQ(status->value["no"], 9);
}

TEST_F(MdsUpdateTest, ADamagedIndexAcceptsAnyVerifiedNumber) {
  std::filesystem::create_directories(shell_->app_data_dir());
  // Has a number but lacks the rest of an index. If the 99 counted all the same, download 1 would
  // be refused as a rollback.
  std::ofstream(file("mds.json")) << R"({"no":99})";
  serve_signed(1);
  auto answer = update();
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_TRUE(answer.value["updated"].get<bool>());
}

TEST_F(MdsUpdateTest, AnIndexThatCannotBeWrittenLeavesTheRunningIndexAndIsRebuiltNextTime) {
  serve_signed(5);
  ASSERT_TRUE(update().resolved);
  const auto token6 = serve_signed(6);
  std::filesystem::remove(file("mds.json"));
  // A directory that is not empty now stands where the index belongs, so a file can be neither
  // written nor renamed into its place.
  std::filesystem::create_directories(file("mds.json") / "blocker");
  auto failed = update();
  ASSERT_FALSE(failed.resolved);
  EXPECT_EQ(failed.error().rfind("ファイルを保存できません: ", 0), 0u) << failed.error();
  EXPECT_EQ(read_file(file("mds.jwt")), token6) << "the download is written before its index";
  // The token on disk is already number 6, but the index in memory moves on only after its file is
  // stored, so the status still says 5.
  auto status = invoke(app_, "get_mds_status").answer;
  ASSERT_TRUE(status && status->resolved);
  EXPECT_EQ(status->value["no"], 5);

  // With the obstacle gone, the same download 6 must count as an update although mds.jwt already
  // holds it: what decides is the index, not the token file.
  std::filesystem::remove_all(file("mds.json"));
  auto retried = update();
  ASSERT_TRUE(retried.resolved) << retried.value.dump();
  EXPECT_TRUE(retried.value["updated"].get<bool>());
  EXPECT_EQ(retried.value["status"]["no"], 6);
}

TEST_F(MdsUpdateTest, OverlappingUpdatesNeverLeaveOlderData) {
  std::vector<std::string> tokens;
  // Signs numbers 10 to 17 before a thread starts, so the threads compete only in the
  // installation.
  for (int no = 10; no < 18; ++no) tokens.push_back(mds_pki::sign_payload(*chain_, payload(no)));
  std::vector<std::thread> threads;
  // Starts with the newest token, so that older ones tend to arrive after it. Which of them are
  // refused depends on scheduling, so the results are dropped and only the final state is checked.
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    threads.emplace_back([this, token = *it] { (void)mds::install_mds_blob(app_, token, std::chrono::system_clock::now()); });
  }
  for (auto& thread : threads) thread.join();
  // Memory, index file and token file must all end at 17. If comparing the number and writing the
  // files could interleave between threads, one of the three might keep older data.
  EXPECT_EQ(mds::load_mds_cache(app_)->no, 17u);
  auto stored = mds::parse_mds_cache(read_file(file("mds.json")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->no, 17u);
  EXPECT_EQ(read_file(file("mds.jwt")), tokens.back());
}

TEST_F(MdsUpdateTest, NetworkFailuresAndTheirTexts) {
  server_.routes().Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 429; });
  server_.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  // Each hop redirects to the next lower number and 0 delivers the signed token. "/hop/10" thus
  // takes ten redirects and succeeds, while "/hop/11" needs one more and fails.
  server_.routes().Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      std::lock_guard lock(mutex_);
      res.set_content(body_, "text/plain");
    } else {
      res.set_redirect(server_.url("/hop/" + std::to_string(left - 1)));
    }
  });
  server_.routes().Get("/big-headers", [this](const httplib::Request&, httplib::Response& res) {
    // One header of 65 * 1024 = 66560 bytes; the body behind it is the valid token, so the header
    // size alone makes the request fail.
    res.set_header("X-Filler", std::string(65 * 1024, 'a'));
    std::lock_guard lock(mutex_);
    res.set_content(body_, "text/plain");
  });
  server_.routes().Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
    // The byte E9 followed by "f" is not valid UTF-8. The literal is split because "f" is a hex
    // digit and would otherwise be read as part of the escape.
    res.set_content("abc.d\xe9" "f.ghi", "text/plain");
  });
  server_.routes().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    // Sends three bytes at once and then stays silent for three seconds. The response has begun by
    // then, so the client's timeout strikes while it reads the body.
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("eyJ", 3);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      sink.done();
      return true;
    });
  });
  serve_signed(3);
  auto settings = mds::mds_settings();
  // Has to stay below the three seconds for which "/stall" pauses.
  settings.timeout = std::chrono::seconds(1);
  mds::set_mds_settings(settings);

  // The two texts separate a request that yields no usable response from a body that breaks off or
  // cannot be read as text; status 429 has a message of its own.
  const std::string request_failed = "MDS_NETWORK: FIDO Alliance のサーバーからメタデータを取得できませんでした (";
  const std::string receive_failed = "MDS_NETWORK: メタデータの受信中にエラーが発生しました (";
  struct Case {
    std::string path;
    std::string prefix;
  } cases[] = {
      {"/busy",
       "MDS_RATE_LIMITED: FIDO Alliance のサーバーが一時的に取得を制限しています。しばらく時間をおいてからお試しください。"},
      {"/missing", request_failed},
      {"/hop/11", request_failed},
      {"/hop/10", "OK"},
      {"/big-headers", request_failed},
      {"/latin1", receive_failed},
      {"/stall", receive_failed},
  };
  for (const auto& c : cases) {
    point_at(c.path);
    // Calls the update directly, without the command around it; a success is turned into "OK" so
    // that one prefix comparison serves every row.
    auto result = mds::update_mds_blob(app_);
    const std::string outcome = result ? std::string("OK") : result.error();
    EXPECT_EQ(outcome.rfind(c.prefix, 0), 0u) << c.path << ": " << outcome;
  }
}

TEST_F(MdsUpdateTest, ABodyOverTheCapIsCutAndFailsVerification) {
  server_.routes().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(mds::kMaxBlobBytes + 100, 'a'), "text/plain");
  });
  point_at("/huge");
  auto result = mds::update_mds_blob(app_);
  ASSERT_FALSE(result);
  // The message comes from verification, not from the network: a body over the cap is cut without
  // an error, and a run of "a" has no dots to divide it into the parts of a JWT.
  EXPECT_EQ(result.error(), "MDS_INVALID: メタデータの検証に失敗しました (JWT の形式ではありません)");
}

TEST_F(MdsUpdateTest, ServerCertificateMustBeTrusted) {
  serve_signed(3);
  auto settings = mds::mds_settings();
  settings.tls_ca_file.clear();  // the system's trust, which does not know the test CA
  mds::set_mds_settings(settings);
  auto result = mds::update_mds_blob(app_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("MDS_NETWORK: FIDO Alliance のサーバーからメタデータを取得できませんでした (", 0), 0u)
      << result.error();
  // A failed connection must not leave a token file behind.
  EXPECT_FALSE(std::filesystem::exists(file("mds.jwt")));
}

TEST_F(MdsUpdateTest, ProxyVariablesInTheirOrderAndTheExclusions) {
  ConnectProxy proxy;
  // A proxy at this address fails every connection, so a download that succeeds with it configured
  // must have gone around it.
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  serve_signed(3);
  // The tunnel count tells a direct download from one through the proxy, since both succeed. An
  // empty or unparsable value passes the choice on to the next variable, but a well-formed proxy
  // that refuses connections does not: with ALL_PROXY closed the download fails and the working
  // HTTPS_PROXY sees no tunnel.
  struct Case {
    std::string name;
    std::vector<std::pair<const char*, std::string>> env;
    bool ok;
    int tunnels;
  } cases[] = {
      {"no variables", {}, true, 0},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy.url()}}, true, 1},
      {"http_proxy serves https too", {{"http_proxy", proxy.url()}}, true, 1},
      {"empty ALL_PROXY falls through", {{"ALL_PROXY", ""}, {"https_proxy", proxy.url()}}, true, 1},
      {"unparsable all_proxy falls through", {{"all_proxy", "http://[::1"}, {"HTTPS_PROXY", proxy.url()}}, true, 1},
      {"ALL_PROXY wins over HTTPS_PROXY", {{"ALL_PROXY", closed}, {"HTTPS_PROXY", proxy.url()}}, false, 0},
      {"NO_PROXY excludes the host", {{"HTTPS_PROXY", closed}, {"NO_PROXY", "127.0.0.1"}}, true, 0},
      {"no_proxy excludes the host", {{"HTTPS_PROXY", closed}, {"no_proxy", "127.0.0.1"}}, true, 0},
  };
  int tunnels_before = 0;
  for (const auto& c : cases) {
    // Removes what the previous row set; a leftover ALL_PROXY would override the variable under
    // test.
    for (const char* name : kProxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : c.env) ::setenv(name, value.c_str(), 1);
    auto body = mds::download_mds_blob(mds::mds_settings());
    EXPECT_EQ(body.ok(), c.ok) << c.name << ": " << (body ? std::string() : body.error());
    // The proxy's counter runs on over all rows, so each row is judged by its increase.
    EXPECT_EQ(proxy.tunnels() - tunnels_before, c.tunnels) << c.name;
    tunnels_before = proxy.tunnels();
  }
}

}  // namespace
}  // namespace app_test
