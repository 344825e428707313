#include "commands/command_table.h"

#include "command_fixture.h"
#include "commands/dispatch.h"
#include "reply_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace ts::commands {
namespace {

using nlohmann::json;
using test::ReplyCapture;

using CommandTableTest = test::CommandFixture;

// --- the reader's reasons -----------------------------------------------------------------------

TEST(ReadValue, ReasonsNameWhatCameAndWhatWasExpected) {
  struct Case {
    json value;
    const char* text_reason;  // as a text
    const char* u32_reason;   // as an unsigned 32-bit integer
    const char* list_reason;  // as a list of texts
  };
  const Case cases[] = {
      {json(5), "invalid type: integer `5`, expected a string", nullptr,
       "invalid type: integer `5`, expected a sequence"},
      {json::parse("-1"), "invalid type: integer `-1`, expected a string",
       "invalid value: integer `-1`, expected u32",
       "invalid type: integer `-1`, expected a sequence"},
      {json::parse("4294967296"), "invalid type: integer `4294967296`, expected a string",
       "invalid value: integer `4294967296`, expected u32", nullptr},
      {json::parse("18446744073709551615"), nullptr,
       "invalid value: integer `18446744073709551615`, expected u32", nullptr},
      {json::parse("1.5"), "invalid type: floating point `1.5`, expected a string",
       "invalid type: floating point `1.5`, expected u32", nullptr},
      {json::parse("2.0"), nullptr, "invalid type: floating point `2.0`, expected u32", nullptr},
      {json::parse("-0.00000012"), nullptr,
       "invalid type: floating point `-0.00000012`, expected u32", nullptr},
      {json::parse("123.456"), nullptr, "invalid type: floating point `123.456`, expected u32",
       nullptr},
      {json::parse("1e25"), nullptr,
       "invalid type: floating point `10000000000000000000000000.0`, expected u32", nullptr},
      {json(nullptr), "invalid type: null, expected a string", "invalid type: null, expected u32",
       "invalid type: null, expected a sequence"},
      {json(true), "invalid type: boolean `true`, expected a string",
       "invalid type: boolean `true`, expected u32",
       "invalid type: boolean `true`, expected a sequence"},
      {json(false), "invalid type: boolean `false`, expected a string", nullptr, nullptr},
      {json("x"), nullptr, "invalid type: string \"x\", expected u32",
       "invalid type: string \"x\", expected a sequence"},
      {json("a\"b\\c\nd\te\x01"), nullptr,
       "invalid type: string \"a\\\"b\\\\c\\nd\\te\\u{1}\", expected u32", nullptr},
      {json("è"), nullptr, "invalid type: string \"è\", expected u32", nullptr},
      {json::array({"a"}), "invalid type: sequence, expected a string",
       "invalid type: sequence, expected u32", nullptr},
      {json::object(), "invalid type: map, expected a string", "invalid type: map, expected u32",
       "invalid type: map, expected a sequence"},
      {json::array({"a", 1}), nullptr, nullptr, "invalid type: integer `1`, expected a string"},
      {json::array({"a", nullptr}), nullptr, nullptr, "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    if (c.text_reason) {
      auto r = read_value(c.value, std::type_identity<std::string>{});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.text_reason);
    }
    if (c.u32_reason) {
      auto r = read_value(c.value, std::type_identity<std::uint32_t>{});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.u32_reason);
    }
    if (c.list_reason) {
      auto r = read_value(c.value, std::type_identity<std::vector<std::string>>{});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.list_reason);
    }
  }
}

TEST(ReadValue, AcceptsTheWholeRangeOfEachType) {
  using U32 = std::type_identity<std::uint32_t>;
  EXPECT_EQ(*read_value(json::parse("0"), U32{}), 0u);
  EXPECT_EQ(*read_value(json::parse("4294967295"), U32{}), 4294967295u);
  EXPECT_EQ(*read_value(json(7), U32{}), 7u);  // a signed integer that is in range
  EXPECT_EQ(*read_value(json(""), std::type_identity<std::string>{}), "");
  auto list =
      read_value(json::array({"a", "", "b"}), std::type_identity<std::vector<std::string>>{});
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(read_value(json::array(), std::type_identity<std::vector<std::string>>{})->empty());
}

// --- the real table -----------------------------------------------------------------------------

TEST_F(CommandTableTest, OnlyExactNamesAreHandled) {
  using namespace std::string_literals;
  const std::string names[] = {
      "open_feedback_page "s,  " open_feedback_page"s,
      "Open_feedback_page"s,   "OPEN_FEEDBACK_PAGE"s,
      "open_feedback_pag"s,    "open-feedback-page"s,
      "openFeedbackPage"s,     ""s,
      "open_feedback_page\0"s, "get_system_diagnostics\n"s,
      "opener.open_url"s,
  };
  for (const auto& name : names) {
    ReplyCapture capture;
    auto request = capture.request(name);
    EXPECT_FALSE(dispatch_command(request, ctx)) << name;
    EXPECT_TRUE(request.reply.pending()) << "the shell answers an unknown name, not us: " << name;
    EXPECT_EQ(request.command, name);
  }
}

TEST_F(CommandTableTest, DecodingFailuresAnswerTheExactText) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"import_docx_for_knowledge",
       {{"path", 5}, {"sourceId", "s"}},
       "invalid args `path` for command `import_docx_for_knowledge`: invalid type: integer `5`, "
       "expected a string"},
      {"import_docx_for_knowledge",
       {{"sourceId", "s"}},
       "invalid args `path` for command `import_docx_for_knowledge`: command "
       "import_docx_for_knowledge missing required key path"},
      {"import_docx_for_knowledge",
       {{"path", "/d/a.docx"}},
       "invalid args `sourceId` for command `import_docx_for_knowledge`: command "
       "import_docx_for_knowledge missing required key sourceId"},
      // sourceId and folderPath come first, so a missing folderPath is reported even when the
      // lists are missing too.
      {"recover_registered_structured_for_knowledge",
       {{"sourceId", "s"}},
       "invalid args `folderPath` for command `recover_registered_structured_for_knowledge`: "
       "command "
       "recover_registered_structured_for_knowledge missing required key folderPath"},
      {"recover_registered_structured_for_knowledge",
       {{"sourceId", "s"}, {"folderPath", "/f"}, {"failedPaths", "x"}, {"failedDirectories", 3}},
       "invalid args `failedPaths` for command `recover_registered_structured_for_knowledge`: "
       "invalid type: string \"x\", expected a sequence"},
      {"recover_registered_structured_for_knowledge",
       {{"sourceId", "s"}, {"folderPath", "/f"}, {"failedPaths", {"/f/a"}}},
       "invalid args `failedDirectories` for command "
       "`recover_registered_structured_for_knowledge`: "
       "command recover_registered_structured_for_knowledge missing required key "
       "failedDirectories"},
      {"recover_registered_structured_for_knowledge",
       {{"sourceId", "s"},
        {"folderPath", "/f"},
        {"failedPaths", json::array()},
        {"failedDirectories", {"/f/a", 1}}},
       "invalid args `failedDirectories` for command "
       "`recover_registered_structured_for_knowledge`: "
       "invalid type: integer `1`, expected a string"},
      {"render_knowledge_pdf_page",
       {{"path", "/f/a.pdf"}, {"sourceId", "s"}, {"expectedSha256", "0"}, {"page", 4294967296}},
       "invalid args `page` for command `render_knowledge_pdf_page`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"render_knowledge_pdf_page",
       {{"path", "/f/a.pdf"}, {"sourceId", "s"}, {"expectedSha256", "0"}, {"page", -1}},
       "invalid args `page` for command `render_knowledge_pdf_page`: invalid value: integer `-1`, "
       "expected u32"},
      {"render_knowledge_pdf_page",
       {{"path", "/f/a.pdf"}, {"sourceId", "s"}, {"expectedSha256", "0"}, {"page", "1"}},
       "invalid args `page` for command `render_knowledge_pdf_page`: invalid type: string \"1\", "
       "expected u32"},
      {"render_knowledge_pdf_page",
       {{"path", "/f/a.pdf"}, {"sourceId", "s"}, {"page", 1}},
       "invalid args `expectedSha256` for command `render_knowledge_pdf_page`: command "
       "render_knowledge_pdf_page missing required key expectedSha256"},
      {"verify_knowledge_original_sha",
       {{"path", "/a"}, {"sourceId", nullptr}},
       "invalid args `sourceId` for command `verify_knowledge_original_sha`: invalid type: null, "
       "expected a string"},
      {"bind_knowledge_source_folder",
       {{"sourceId", json::object()}, {"folderPath", 1}},
       "invalid args `sourceId` for command `bind_knowledge_source_folder`: invalid type: map, "
       "expected a string"},
      {"list_registered_docx_for_knowledge",
       {{"sourceId", "s"}, {"folderPath", {"/a"}}},
       "invalid args `folderPath` for command `list_registered_docx_for_knowledge`: invalid type: "
       "sequence, expected a string"},
      {"recover_registered_docx_for_knowledge",
       {{"sourceid", "s"}, {"folderPath", "/f"}},
       "invalid args `sourceId` for command `recover_registered_docx_for_knowledge`: command "
       "recover_registered_docx_for_knowledge missing required key sourceId"},
      {"extract_structured_for_knowledge", json::array({"/a", "s"}),
       "invalid args `path` for command `extract_structured_for_knowledge`: command "
       "extract_structured_for_knowledge missing required key path"},
      {"install_managed_model",
       {{"modelId", 1.5}},
       "invalid args `modelId` for command `install_managed_model`: invalid type: floating point "
       "`1.5`, expected a string"},
      {"start_managed_runtime", json::object(),
       "invalid args `modelId` for command `start_managed_runtime`: command start_managed_runtime "
       "missing required key modelId"},
      {"open_external_link",
       {{"url", nullptr}},
       "invalid args `url` for command `open_external_link`: invalid type: null, expected a "
       "string"},
      {"open_external_link",
       {{"URL", "https://example.com"}},
       "invalid args `url` for command `open_external_link`: command open_external_link missing "
       "required key url"},
      {"cancel_managed_model",
       {{"modelId", true}},
       "invalid args `modelId` for command `cancel_managed_model`: invalid type: boolean `true`, "
       "expected a string"},
  };
  ReplyCapture capture;
  for (const auto& c : cases) {
    auto request = capture.request(c.command, c.args);
    EXPECT_TRUE(dispatch_command(request, ctx)) << c.command;
    EXPECT_FALSE(request.reply.pending()) << c.command;
  }
  auto answers = capture.wait_for(std::size(cases));
  ASSERT_EQ(answers.size(), std::size(cases));
  // Asynchronous replies may come in any order: match them by text.
  std::multiset<std::string> got, want;
  for (const auto& a : answers) {
    EXPECT_FALSE(a.ok) << a.payload;
    got.insert(a.payload);
  }
  for (const auto& c : cases) want.insert(c.error);
  EXPECT_EQ(got, want);
}

TEST_F(CommandTableTest, SynchronousCommandsAnswerBeforeDispatchReturns) {
  ReplyCapture capture;
  auto bad = capture.request("cancel_managed_model", {{"modelId", 5}});
  ASSERT_TRUE(dispatch_command(bad, ctx));
  ASSERT_EQ(capture.answers().size(), 1u);
  EXPECT_EQ(capture.answers()[0].thread, std::this_thread::get_id());

  // Keys that no parameter names are ignored: the body runs and its own answer comes back.
  auto extra =
      capture.request("cancel_managed_model",
                      {{"modelId", "qwen35-4b"}, {"url", 5}, {"page", -1}, {"modelid", nullptr}});
  ASSERT_TRUE(dispatch_command(extra, ctx));
  auto answers = capture.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].payload.starts_with("invalid args")) << answers[1].payload;
  EXPECT_EQ(answers[1].thread, std::this_thread::get_id());

  auto diagnostics = capture.request("get_system_diagnostics", {{"anything", {1, 2}}});
  ASSERT_TRUE(dispatch_command(diagnostics, ctx));
  answers = capture.answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[2].ok) << answers[2].payload;
}

// The model commands answer from the catalogue the program was built with, never a built-in one:
// the test-only program relies on it to offer its stand-in files.
TEST_F(CommandTableTest, ModelCommandsUseTheProgramsCatalogue) {
  static const models::ModelCatalogEntry rows[] = {
      {"stand-in", "Stand-in", "stand-in.gguf", "https://127.0.0.1:1/x/resolve/0/stand-in.gguf",
       "0000000000000000000000000000000000000000000000000000000000000000", 10}};
  ctx.model_settings.catalogue = rows;
  ReplyCapture capture;
  auto quick = capture.request("get_managed_models_quick");
  ASSERT_TRUE(dispatch_command(quick, ctx));
  auto shipped = capture.request("cancel_managed_model", {{"modelId", "qwen35-4b"}});
  ASSERT_TRUE(dispatch_command(shipped, ctx));
  auto own = capture.request("cancel_managed_model", {{"modelId", "stand-in"}});
  ASSERT_TRUE(dispatch_command(own, ctx));
  auto answers = capture.answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].payload, R"([{"id":"stand-in","name":"Stand-in","filePresent":false}])");
  EXPECT_EQ(answers[1].payload, "Modello non presente nel catalogo");
  EXPECT_TRUE(answers[2].ok);
  EXPECT_EQ(answers[2].payload, "false");
}

TEST_F(CommandTableTest, PageBoundsReachTheBody) {
  ReplyCapture capture;
  for (json page : {json(0), json::parse("4294967295")}) {
    auto request = capture.request("render_knowledge_pdf_page", {{"path", "/nowhere/a.pdf"},
                                                                 {"sourceId", "s"},
                                                                 {"expectedSha256", "0"},
                                                                 {"page", page},
                                                                 {"extra", true}});
    ASSERT_TRUE(dispatch_command(request, ctx));
  }
  for (const auto& answer : capture.wait_for(2)) {
    EXPECT_FALSE(answer.payload.starts_with("invalid args")) << answer.payload;
  }
}

TEST_F(CommandTableTest, EveryAsynchronousRequestIsAnsweredOnceFromTheRuntime) {
  ReplyCapture capture;
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    // Relative paths and a blank source id: each body refuses at once, whatever it is.
    auto request =
        capture.request("import_docx_for_knowledge",
                        {{"path", "rel-" + std::to_string(i) + ".docx"}, {"sourceId", " "}});
    ASSERT_TRUE(dispatch_command(request, ctx));
    EXPECT_FALSE(request.reply.pending());
  }
  auto answers = capture.wait_for(kRequests);
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(kRequests));
  for (const auto& a : answers) EXPECT_NE(a.thread, std::this_thread::get_id());
}

// --- the machinery, with bodies of the test's own ------------------------------------------------

TEST_F(CommandTableTest, DecodingStopsAtTheFirstFailureAndTheBodyDoesNotRun) {
  int calls = 0;
  // The parameter types are what the table decodes, so they are taken by value as a body does.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  auto body = [&](CommandContext&, std::string, std::uint32_t, std::vector<std::string>) {
    ++calls;
    return SyncResult(Json(nullptr));
  };
  const TextParam a{"a"};
  const U32Param b{"b"};
  const TextListParam c{"c"};
  struct Case {
    json args;
    const char* error;  // nullptr: the body runs
  };
  const Case cases[] = {
      {json::object(), "invalid args `a` for command `t`: command t missing required key a"},
      {{{"b", "x"}}, "invalid args `a` for command `t`: command t missing required key a"},
      {{{"a", "x"}, {"c", 1}},
       "invalid args `b` for command `t`: command t missing required key b"},
      {{{"a", "x"}, {"b", -5}, {"c", 1}},
       "invalid args `b` for command `t`: invalid value: integer `-5`, expected u32"},
      {{{"a", "x"}, {"b", 5}, {"c", {1}}},
       "invalid args `c` for command `t`: invalid type: integer `1`, expected a string"},
      {{{"a", "x"}, {"b", 5}, {"c", json::array()}, {"d", 1}}, nullptr},
  };
  for (const auto& tc : cases) {
    ReplyCapture capture;
    auto request = capture.request("t", tc.args);
    calls = 0;
    run_sync(request, ctx, "t", body, a, b, c);
    auto answers = capture.answers();
    ASSERT_EQ(answers.size(), 1u);
    if (tc.error) {
      EXPECT_FALSE(answers[0].ok);
      EXPECT_EQ(answers[0].payload, tc.error);
      EXPECT_EQ(calls, 0);
    } else {
      EXPECT_TRUE(answers[0].ok);
      EXPECT_EQ(answers[0].payload, "null");
      EXPECT_EQ(calls, 1);
    }
  }
}

TEST_F(CommandTableTest, RepliesCarryCompactJsonInDeclarationOrderOrTheBodysMessage) {
  struct Case {
    std::function<SyncResult()> body;
    bool ok;
    const char* payload;
  };
  const Case cases[] = {
      {[] { return SyncResult(Json::parse(R"({"zeta":1,"alpha":[true,null],"mid":"è"})")); }, true,
       R"({"zeta":1,"alpha":[true,null],"mid":"è"})"},
      {[] { return SyncResult(Json(nullptr)); }, true, "null"},
      {[] { return SyncResult(Json(false)); }, true, "false"},
      {[] { return SyncResult(Json("bad \xff byte")); }, true, "\"bad \xEF\xBF\xBD byte\""},
      {[] { return SyncResult(fail("Modello sconosciuto: x")); }, false, "Modello sconosciuto: x"},
      {[]() -> SyncResult { throw std::runtime_error("boom"); }, false, "Errore interno: boom"},
      {[]() -> SyncResult { throw 42; }, false, "Errore interno"},
  };
  for (const auto& c : cases) {
    ReplyCapture capture;
    auto request = capture.request("t");
    run_sync(request, ctx, "t", [&](CommandContext&) { return c.body(); });
    auto answers = capture.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.ok);
    EXPECT_EQ(answers[0].payload, c.payload);
  }
}

TEST_F(CommandTableTest, AsyncTasksDecodeOnTheRuntimeAndSurviveThrowingBodies) {
  ReplyCapture capture;
  std::atomic<int> calls = 0;
  auto body = [&](CommandContext&, std::string text) -> AsyncResult {
    ++calls;
    if (text == "throw") throw std::runtime_error("rotto");
    co_return Json::array({text});
  };
  const TextParam key{"k"};
  auto ok = capture.request("t", {{"k", "v"}});
  auto thrown = capture.request("t", {{"k", "throw"}});
  auto bad = capture.request("t", {{"k", 1}});
  run_async(ok, ctx, "t", body, key);
  run_async(thrown, ctx, "t", body, key);
  run_async(bad, ctx, "t", body, key);
  EXPECT_FALSE(ok.reply.pending());
  auto answers = capture.wait_for(3);
  ASSERT_EQ(answers.size(), 3u);
  std::multiset<std::pair<bool, std::string>> got;
  for (const auto& a : answers) {
    got.emplace(a.ok, a.payload);
    EXPECT_NE(a.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(got, (std::multiset<std::pair<bool, std::string>>{
                     {true, R"(["v"])"},
                     {false, "Errore interno: rotto"},
                     {false,
                      "invalid args `k` for command `t`: invalid type: integer `1`, expected "
                      "a string"}}));
  EXPECT_EQ(calls, 2);
}

TEST_F(CommandTableTest, AsyncTasksDoNotWaitForEachOther) {
  ReplyCapture capture;
  asio::steady_timer gate(runtime.io(), asio::steady_timer::time_point::max());
  auto slow = [&](CommandContext&) -> AsyncResult {
    asio::error_code ec;
    co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return Json("slow");
  };
  auto fast = [](CommandContext&) -> AsyncResult { co_return Json("fast"); };
  auto first = capture.request("slow");
  auto second = capture.request("fast");
  run_async(first, ctx, "slow", slow);
  run_async(second, ctx, "fast", fast);
  auto answers = capture.wait_for(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].payload, "\"fast\"");
  asio::post(runtime.io(), [&] { gate.cancel(); });
  answers = capture.wait_for(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].payload, "\"slow\"");
}

}  // namespace
}  // namespace ts::commands
