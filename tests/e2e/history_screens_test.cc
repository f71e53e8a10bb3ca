// The call-history pages against the simulator, driven through their
// widgets: the history's rows from odd server values, its filter, requeue,
// transcription and fields sheet; the recording player on the real libmpv
// module; call notes; the agent report's periods and figures.
#include <gmock/gmock.h>

#include "history_fixture.h"
#include "screens/history/agent_report_screen.h"
#include "screens/history/callinfo_screen.h"
#include "screens/history/history_screen.h"
#include "widgets/audio_player_sheet.h"

namespace quolt::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Used as the phone filter, this brings back five rows that the tests address by index: row 0 is
// titled 4830000005 and row 4 is titled 4830000001. Both the order and the count matter to the
// checks below.
constexpr const char* kOdd = "483000000";  // the simulator's odd rows

// wait_for_text runs the main loop until the clipboard's content arrives, so other events of the
// pages may be handled during this call.
std::string clipboardText() {
  auto text = Gtk::Clipboard::get()->wait_for_text();
  return text;
}

// A null widget gives false, so a missing badge fails its expectation instead of crashing the
// test.
bool hasClass(Gtk::Widget* w, const std::string& cls) { return w && w->get_style_context()->has_class(cls); }

// Pushes the history of agent 1001 and waits for its first load, which has no filter. A filter
// that isn't empty is then typed and sent with Enter, and has to be one that leaves five rows,
// since the wait asks for exactly that. EXPECT is used because gtest's ASSERT macros can't be used
// in a function that returns a value. The stack owns the page, so the pointer is good only until
// the page is popped.
HistoryScreen* openHistory(HistoryPages& p, const std::string& filter = kOdd) {
  auto* page = p.push(std::make_unique<HistoryScreen>(p.sim.api, "1001"));
  EXPECT_TRUE(waitFor([&] { return !page->loading(); }, 10s));
  if (!filter.empty()) {
    EXPECT_TRUE(p.typeText("history.filter", filter));
    EXPECT_TRUE(pressKey(**p.window, GDK_KEY_Return));
    // The row count is part of the condition because loading() alone can't tell the end of this
    // load from the end of the unfiltered one before it.
    EXPECT_TRUE(waitFor([&] { return !page->loading() && page->rows().size() == 5; }, 10s));
  }
  return page;
}

TEST(HistoryScreens, RowsFromOddServerValuesFilterAndFieldsSheet) {
  HistoryPages p("127.0.101.1");
  // Taken before the page opens, so that the unfiltered first load is counted along with the
  // filtered one.
  long since = p.lastSeq();
  // The spaces around the number are deliberate: the second query below must carry it trimmed, as
  // phone=483000000.
  HistoryScreen* page = openHistory(p, "  483000000 ");
  EXPECT_THAT(p.historyQueries(since),
              testing::ElementsAre("agent=1001&limit=100", "agent=1001&limit=100&phone=483000000"));

  // What the server sent, to compare the derived texts with.
  auto rows = await(p.sim.api.getAgentHistory("1001", std::string(kOdd)));
  // The count is asserted before the rows are read by index.
  ASSERT_EQ(rows.size(), 5u);
  // get<std::string>() throws on a null, so this may be used only for keys that hold text in that
  // row. Row 4 has a null start_time, which is why its case reads fecha_llamada.
  auto at = [&](size_t i, const char* key) { return rows[i][key].get<std::string>(); };
  const std::string dot = "  \u00B7  ";
  // `retornar` says whether the button can be pressed, while `info` and `recording` say whether
  // their widgets exist at all.
  struct Case {
    std::string title, subtitle, badge;
    bool info, retornar, recording;
  };
  // The cases follow the server's order, because the index also names the widgets. A part without
  // a value drops out of the subtitle together with its separator: row 1 ends after "12s", and row
  // 2 goes from the date straight to "Abandoned". Having a number is not enough for the return
  // button: 4830000003 has one and its button is still disabled.
  const Case cases[] = {
      {"4830000005", "Vendas Fibra Empresas" + dot + at(0, "start_time") + dot + "75s" + dot + "Success",
       "q-badge-success", true, true, true},
      {"(sem numero)", "Vendas Fibra Empresas" + dot + at(1, "start_time") + dot + "12s", "q-badge-neutral",
       false, false, true},
      {"4830000003", "Receptivo SAC" + dot + at(2, "start_time") + dot + "Abandoned", "q-badge-neutral", true,
       false, false},
      {"4830000002", "Receptivo SAC" + dot + at(3, "start_time") + dot + "42s" + dot + "Answered",
       "q-badge-success", false, true, false},
      // start_time null: the closing date stands in; the id "123" is text.
      {"4830000001", "Vendas Fibra Empresas" + dot + at(4, "fecha_llamada") + dot + "NoAnswer",
       "q-badge-error", false, true, false},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const std::string row = "history.row." + std::to_string(i);
    EXPECT_EQ(p.text(row + ".title"), c.title);
    EXPECT_EQ(p.text(row + ".subtitle"), c.subtitle);
    EXPECT_TRUE(hasClass(p.widget(row + ".badge"), c.badge));
    EXPECT_EQ(p.widget(row + ".info") != nullptr, c.info);
    EXPECT_EQ(p.sensitive(row + ".retornar"), c.retornar);
    EXPECT_EQ(p.widget(row + ".play") != nullptr, c.recording);
    EXPECT_EQ(p.widget(row + ".transcrever") != nullptr, c.recording);
    // Each row has either the play and transcribe buttons or the "norecording" widget, so the
    // layout must not show both or neither.
    EXPECT_EQ(p.widget(row + ".norecording") != nullptr, !c.recording);
    if (c.recording) {
      EXPECT_TRUE(p.sensitive(row + ".play"));
    }
  }

  // A row with only blank fields ignores the tap (a sheet would cover the
  // next row); a null field counts as filled.
  ASSERT_TRUE(click(*p.widget("history.row.3")));
  ASSERT_TRUE(click(*p.widget("history.row.2")));
  ASSERT_TRUE(p.waitWidget("fields.sheet"));
  EXPECT_EQ(p.text("fields.title"), "Campos \u00B7 4830000003");
  EXPECT_EQ(p.text("fields.value.0"), "null");
  // The comma drops whatever maybePop returns, and the extra parentheses keep the macro from
  // reading two arguments. The real check is the wait that follows, for the sheet to be gone.
  ASSERT_TRUE((p.stack->maybePop(), true));
  ASSERT_TRUE(waitFor([&] { return p.widget("fields.sheet") == nullptr; }));

  ASSERT_TRUE(click(*p.widget("history.row.0")));
  ASSERT_TRUE(p.waitWidget("fields.copyall"));
  ASSERT_TRUE(click(*p.widget("fields.copyall")));
  // The notice is waited for first, and the clipboard is read after it. Copying everything gives
  // one "name: value" line per filled field, while the button of a single field copies its value
  // alone.
  ASSERT_TRUE(waitFor([&] { return p.notice() == "Tudo copiado"; }));
  EXPECT_EQ(clipboardText(), "Resultado: Venda realizada\nObs: Linha 1");
  ASSERT_TRUE(click(*p.widget("fields.copy.1")));
  ASSERT_TRUE(waitFor([&] { return p.notice() == "Obs copiado"; }));
  EXPECT_EQ(clipboardText(), "Linha 1");
  ASSERT_TRUE((p.stack->maybePop(), true));
  ASSERT_TRUE(waitFor([&] { return p.widget("fields.sheet") == nullptr; }));

  // Spaces only: no filter at all, sent by the arrow button.
  since = p.lastSeq();
  ASSERT_TRUE(p.typeText("history.filter", "   "));
  ASSERT_TRUE(click(*p.widget("history.filter.action")));
  // More than five rows can't be the filtered list that was on the page before, so this marks the
  // arrival of the unfiltered one.
  ASSERT_TRUE(waitFor([&] { return !page->loading() && page->rows().size() > 5; }));
  EXPECT_THAT(p.historyQueries(since), testing::ElementsAre("agent=1001&limit=100"));
}

// Two loads overlap here and the older one is answered last. The page must keep the rows of the
// newer request, whatever order the answers come in.
TEST(HistoryScreens, OnlyTheLatestLoadCounts) {
  HistoryPages p("127.0.101.2");
  long since = p.lastSeq();
  p.answerOnce("GET", "/cchistory", nullptr, true);  // the unfiltered first load waits
  auto* page = p.push(std::make_unique<HistoryScreen>(p.sim.api, "1001"));
  // The first request must be at the server before the filter is sent. The held answer goes to the
  // next matching request, so otherwise the filtered load could be the one held.
  ASSERT_TRUE(waitFor([&] { return p.arrived("/cchistory", since) == 1; }));
  ASSERT_TRUE(p.typeText("history.filter", kOdd));
  ASSERT_TRUE(pressKey(**p.window, GDK_KEY_Return));
  ASSERT_TRUE(waitFor([&] { return !page->loading() && page->rows().size() == 5; }));
  // Besides letting the held answer go, this runs the loop for half a second, which gives the old
  // rows time to do their damage before the checks.
  p.release();
  EXPECT_EQ(page->rows().size(), 5u) << "the older, unfiltered answer replaced the filtered one";
  EXPECT_EQ(p.text("history.row.0.title"), "4830000005");
}

TEST(HistoryScreens, RequeueAnswersFailureAndCancel) {
  HistoryPages p("127.0.101.3");
  openHistory(p);
  // Opens the confirmation for a row and checks its text, leaving the dialog open so that the
  // caller chooses OK or cancel. The number in the question is known for rows 0 and 4 only.
  auto requeue = [&](size_t row) {
    EXPECT_TRUE(click(*p.widget("history.row." + std::to_string(row) + ".retornar")));
    EXPECT_TRUE(p.waitWidget("confirm.ok"));
    EXPECT_TRUE(p.shows("Reagendar " + std::string(row == 0 ? "4830000005" : "4830000001") +
                        " na mesma campanha para o discador ligar de novo (retorna para voc\u00EA)?"));
  };
  struct Case {
    const char* name;
    Json answer;
    int status;
    std::string notice;
  };
  // The first case has both conditions at once and shows that an existing callback takes
  // precedence over the inactive campaign. With no `data` at all, the campaign counts as active
  // and the callback as new. A refusal shows the server's own error after a fixed prefix.
  const Case cases[] = {
      {"already, campaign inactive",
       {{"ok", true}, {"data", {{"already", true}, {"campaign_active", false}}}},
       200,
       "J\u00E1 existe um retorno agendado para 4830000005."},
      {"campaign inactive",
       {{"ok", true}, {"data", {{"already", false}, {"campaign_active", false}}}},
       200,
       "Retorno agendado \u2014 mas a campanha est\u00E1 inativa. Ative para discar."},
      {"no keys: active", {{"ok", true}}, 200, "Retorno agendado! O discador vai ligar 4830000005."},
      {"refused",
       {{"ok", false}, {"error", "Campanha encerrada."}},
       409,
       "Falha ao retornar: Campanha encerrada."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is set before the button is pressed and serves one request, so each case consumes
    // its own and none is left for the real server part below.
    p.answerOnce("POST", "/cchistory/requeue", c.answer, false, c.status);
    requeue(0);
    ASSERT_TRUE(click(*p.widget("confirm.ok")));
    // The four notices all differ, so the text left by one case can't satisfy the wait of the
    // next.
    EXPECT_TRUE(waitFor([&] { return p.notice() == c.notice; })) << p.notice();
  }

  // Cancelled: nothing is sent. Then the real server, for the row whose id is text.
  long since = p.lastSeq();
  requeue(4);
  // This request count is checked later: two confirmations are opened after `since`, and the
  // single body found in `sent` belongs to the accepted one.
  ASSERT_TRUE(click(*p.widget("confirm.cancel")));
  requeue(4);
  ASSERT_TRUE(click(*p.widget("confirm.ok")));
  ASSERT_TRUE(waitFor([&] { return p.notice() == "Retorno agendado! O discador vai ligar 4830000001."; }));
  auto sent = p.bodies("POST", "/cchistory/requeue", since);
  ASSERT_EQ(sent.size(), 1u);
  Json row = await(p.sim.api.getAgentHistory("1001", std::string("4830000001"))).at(0);
  // Makes sure the row still tests the conversion: its id comes as text, such as "123", and has to
  // be sent as the number 123 in call_id.
  ASSERT_TRUE(row["id"].is_string());
  EXPECT_EQ(
      sent[0],
      Json({{"call_id", std::stoll(row["id"].get<std::string>())}, {"agent", "1001"}, {"sameagent", 1}}));
}

TEST(HistoryScreens, TranscriptionShowsTheTextAndClosingMidwayShowsNothing) {
  HistoryPages p("127.0.101.4");
  openHistory(p);
  long since = p.lastSeq();
  // Held, so that the progress dialog stays up long enough to be looked at. The null body lets the
  // simulator produce the transcription itself.
  p.answerOnce("POST", "/transcribe", nullptr, true);
  ASSERT_TRUE(click(*p.widget("history.row.0.transcrever")));
  ASSERT_TRUE(waitFor([&] { return p.arrived("/transcribe", since) == 1; }));
  EXPECT_TRUE(p.shows("Transcrevendo a grava\u00E7\u00E3o..."));
  // maybePop asks politely, and the progress dialog refuses, so it is still there on the next
  // line. The second half of the test uses pop, which takes the page away regardless.
  ASSERT_TRUE((p.stack->maybePop(), true));
  EXPECT_TRUE(p.widget("progress")) << "the user cannot dismiss it";
  p.release();
  ASSERT_TRUE(p.waitWidget("fields.sheet"));
  EXPECT_EQ(p.widget("progress"), nullptr);
  EXPECT_EQ(p.text("fields.title"), "Campos \u00B7 4830000005");
  EXPECT_TRUE(p.shows("Transcri\u00E7\u00E3o"));
  EXPECT_THAT(p.text("fields.value.0"), HasSubstr("Agente:"));
  // `since` was taken after the page had loaded, so the one history request counted here is the
  // reload that follows the transcription. The sheet shows the row from that reload.
  EXPECT_EQ(p.historyQueries(since).size(), 1u) << "the history is loaded again first";
  ASSERT_TRUE((p.stack->maybePop(), true));
  ASSERT_TRUE(waitFor([&] { return p.widget("fields.sheet") == nullptr; }));

  // The page goes while the server transcribes: no notice, no sheet.
  since = p.lastSeq();
  p.answerOnce("POST", "/transcribe", nullptr, true);
  ASSERT_TRUE(click(*p.widget("history.row.0.transcrever")));
  ASSERT_TRUE(waitFor([&] { return p.arrived("/transcribe", since) == 1; }));
  p.stack->pop();
  p.release();
  // Depth 1 is the blank first page alone. The late answer was released before these checks, so a
  // notice or a sheet made for the closed page would be seen here.
  EXPECT_EQ(p.stack->depth(), 1u);
  EXPECT_EQ(p.notice(), "");
  EXPECT_EQ(p.widget("fields.sheet"), nullptr);
  EXPECT_EQ(p.stack->modalCount(), 0u);
}

// The server's answer for agent 1001 with its calls repeated up to `n` rows,
// each with a number of its own ("55" and the row's index).
Json manyRows(HistoryPages& p, size_t n) {
  // Reads the history from the simulator, so it must run before an answer is queued for the same
  // path or it would receive that answer. Used as an argument of answerOnce it does, since
  // arguments are evaluated before the call.
  Json env = p.sim.control("GET", "/quolt-api/cchistory?agent=1001&limit=100").body;
  const Json seed = env["data"]["calls"];
  Json calls = Json::array();
  for (size_t i = 0; i < n; ++i) {
    // The seed rows are used in turn, which needs at least one call in the server's answer. Id and
    // phone are then made unique: row 999 gets id 5999 and phone 551000999, so a title shows which
    // row it belongs to.
    Json row = seed[i % seed.size()];
    row["id"] = 5000 + i;
    row["phone"] = std::to_string(551000000 + i);
    calls.push_back(row);
  }
  env["data"]["calls"] = calls;
  return env;
}

// The rows in the history's lists.
size_t listedRows(HistoryPages& p) {
  // The type check matters as much as the name: labels and buttons inside a row are also named
  // "history.row.N.something". The walk covers the whole stack, so the rows of two open history
  // pages would be added together.
  size_t n = 0;
  forEachWidget(*p.stack, [&](Gtk::Widget& w) {
    if (dynamic_cast<Gtk::ListBoxRow*>(&w) && w.get_name().raw().rfind("history.row.", 0) == 0) ++n;
  });
  return n;
}

TEST(HistoryScreens, AThousandRowsAllComeAndAFilterOrClosingStopsTheRest) {
  HistoryPages p("127.0.101.10");
  p.answerOnce("GET", "/cchistory", manyRows(p, 1000));
  auto* page = p.push(std::make_unique<HistoryScreen>(p.sim.api, "1001"));
  ASSERT_TRUE(waitFor([&] { return !page->loading() && p.widget("history.row.0"); }));
  // rows() holds the answer as soon as it is loaded, while rowsShown() grows as the widgets are
  // made. The long limit is for building a thousand of them.
  ASSERT_TRUE(waitFor([&] { return page->rowsShown() == 1000; }, 60s));
  // Counts the real widgets, so that the page's own counter isn't taken at its word.
  EXPECT_EQ(listedRows(p), 1000u);
  for (int i : {0, 1, 500, 999}) {
    SCOPED_TRACE(i);
    const std::string row = "history.row." + std::to_string(i);
    EXPECT_EQ(p.text(row + ".title"), std::to_string(551000000 + i));
    EXPECT_TRUE(p.widget(row + ".retornar"));
  }
  // A row far down, reached with the keyboard, is scrolled into view.
  Gtk::Widget* far = p.widget("history.row.500");
  // The scroller has no name to look it up by, so it is found by going up from the row. No such
  // ancestor gives null, which the assertion catches.
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(
      Glib::wrap(gtk_widget_get_ancestor(far->gobj(), GTK_TYPE_SCROLLED_WINDOW)));
  ASSERT_NE(scroller, nullptr);
  ASSERT_TRUE(waitForFrame(**p.window));
  far->grab_focus();
  ASSERT_TRUE(far->has_focus());
  int x = 0, y = -1;
  // The row is in view when its top is not above the scroller's and its bottom is not below it. In
  // a scroller 400 px high, a row of 60 px passes with y from 0 to 340. The starting value of -1
  // doesn't pass by itself.
  ASSERT_TRUE(waitFor([&] {
    waitForFrame(**p.window);
    return far->translate_coordinates(*scroller, 0, 0, x, y) && y >= 0 &&
           y + far->get_allocated_height() <= scroller->get_allocated_height();
  })) << y
      << " in " << scroller->get_allocated_height();

  // A filter sent while the rows of a long answer are still being made: its
  // five rows are all that is left, and no row of the long answer follows.
  Json longAnswer = manyRows(p, 1000);  // made first: it reads the history itself
  long since = p.lastSeq();
  p.answerOnce("GET", "/cchistory", longAnswer, true);
  ASSERT_TRUE(click(*p.widget("history.refresh")));
  ASSERT_TRUE(waitFor([&] { return p.arrived("/cchistory", since) == 1; }));
  // Typed but not sent yet: Enter is pressed only once the long answer has been loaded and its
  // rows have started to come.
  ASSERT_TRUE(p.typeText("history.filter", kOdd));
  // The release is sent directly, because p.release() would also run the loop for half a second
  // and the batches could be finished by then.
  ASSERT_EQ(p.sim.control("POST", "/sim/release", Json::object()).status, 200);
  ASSERT_TRUE(waitFor([&] { return !page->loading() && page->rows().size() == 1000; }));
  // Proves that the filter really arrives midway. If all the rows were already there, the checks
  // after it would say nothing about stopping the batches.
  EXPECT_LT(page->rowsShown(), 1000u) << "the rows come in batches, not all at once";
  ASSERT_TRUE(pressKey(**p.window, GDK_KEY_Return));
  ASSERT_TRUE(waitFor([&] { return !page->loading() && page->rows().size() == 5; }));
  waitFor([] { return false; }, 500ms);  // batches of the long answer would come meanwhile
  EXPECT_EQ(page->rowsShown(), 5u);
  EXPECT_EQ(listedRows(p), 5u);
  EXPECT_EQ(p.text("history.row.0.title"), "4830000005");
  EXPECT_EQ(p.widget("history.row.5"), nullptr);

  // The page closed while its rows are being made: nothing more is made.
  p.answerOnce("GET", "/cchistory", manyRows(p, 1000));
  auto* again = p.push(std::make_unique<HistoryScreen>(p.sim.api, "1001"));
  // Some rows shown but not all: the page is popped while its batches are under way, which is the
  // state this part is about.
  ASSERT_TRUE(waitFor([&] { return !again->loading() && again->rowsShown() > 0; }));
  EXPECT_LT(again->rowsShown(), 1000u);
  p.stack->pop();
  waitFor([] { return false; }, 500ms);
  EXPECT_EQ(p.stack->top(), page);
  // The five rows are those of the first page, which was underneath all along. Anything more would
  // have been added after the second page was closed.
  EXPECT_EQ(listedRows(p), 5u);
  EXPECT_EQ(p.widget("history.row.5"), nullptr);
}

// --- Recording player ------------------------------------------------------

int labelSeconds(HistoryPages& p, const std::string& name) {
  // Reads a "mm:ss" label, so "01:15" gives 75. Any other length gives -1, which is below every
  // threshold used here, so a wait goes on until the label has a time.
  std::string t = p.text(name);
  if (t.size() != 5) return -1;
  return std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(3, 2));
}

TEST(HistoryPlayer, PlaysTheRecordingSeeksByRangeAndReleasesThePlayer) {
  HistoryPages p("127.0.101.5");
  openHistory(p);
  // Counted with the history already open, so that its threads belong to the baseline and only
  // those of the player have to go away again.
  const int threadsBefore = threadCount();
  long since = p.lastSeq();
  ASSERT_TRUE(click(*p.widget("history.row.0.play")));
  ASSERT_TRUE(p.waitWidget("player.sheet"));
  EXPECT_EQ(p.text("player.title"), "Grava\u00E7\u00E3o \u00B7 4830000005");
  // 01:15 is the same 75 seconds that the row's subtitle shows. The limit is generous because the
  // player has to be loaded and the recording opened first.
  ASSERT_TRUE(p.waitText("player.duration", "01:15", 20s)) << p.text("player.error");
  ASSERT_TRUE(waitFor([&] { return labelSeconds(p, "player.position") >= 1; }, 10s)) << "playing";

  ASSERT_TRUE(click(*p.widget("player.forward")));
  // The position was at least 1 second before the click, and the button jumps 10 seconds ahead, so
  // at least 11 must follow.
  ASSERT_TRUE(waitFor([&] { return labelSeconds(p, "player.position") >= 11; }, 10s));

  // A drag to the slider's far end seeks once it ends; the server is asked
  // for the bytes from there on.
  Gtk::Widget* slider = p.widget("player.slider");
  ASSERT_NE(slider, nullptr);
  auto centre = centreInWindow(*slider);
  ASSERT_TRUE(centre);
  const int half = slider->get_allocated_width() / 2;
  // Drags from the slider's middle to 12 px short of its right end, which keeps the release inside
  // the widget. For a slider 400 px wide that is 188 px to the right of the centre.
  ASSERT_TRUE(dragIn(**p.window, *centre, {centre->first + half - 12, centre->second}));
  ASSERT_TRUE(waitFor([&] { return labelSeconds(p, "player.position") >= 60; }, 10s))
      << p.text("player.position");
  std::vector<std::string> ranges;
  // Requests without a Range header are passed over. The last one left is the request caused by
  // the drag, since that was the latest seek.
  for (const Json& r : p.requests(since))
    if (r["path"] == "/quolt-api/cchistory/recording" && r.contains("range")) ranges.push_back(r["range"]);
  ASSERT_FALSE(ranges.empty());
  // substr(6) cuts off "bytes=", and stoll stops at the dash: "bytes=960000-" gives 960000.
  long long from = std::stoll(ranges.back().substr(6));  // "bytes=N-"
  // The bound comes to 880044, so a range that starts at the beginning of the recording, such as
  // "bytes=0-", doesn't pass for a seek.
  EXPECT_GT(from, 44 + 55 * 16000) << ranges.back();

  // Pause, then close: the player and its threads are released at once.
  ASSERT_TRUE(click(*p.widget("player.play")));
  ASSERT_TRUE((p.stack->maybePop(), true));
  ASSERT_TRUE(waitFor([&] { return p.widget("player.sheet") == nullptr; }));
  // A loaded machine may take its time to end the player's threads.
  EXPECT_TRUE(waitFor([&] { return threadCount() <= threadsBefore; }, 30s))
      << threadNames() << "; " << threadsBefore << " before";
}

// Shared by the test and the coroutine that waits for the sheet, so it stays alive whichever of
// them finishes last.
struct Opened {
  bool closed = false;
};
std::shared_ptr<Opened> openPlayer(HistoryPages& p, const std::string& url) {
  auto out = std::make_shared<Opened>();
  // The lambda captures nothing and takes its data as parameters. Parameters taken by value are
  // kept in the coroutine's frame, while captures would go away with the lambda itself at the end
  // of this statement, long before the sheet is closed. `closed` turns true once the sheet's
  // Deferred completes.
  spawnDetached([](Deferred<void> d, std::shared_ptr<Opened> o) -> Task<void> {
    co_await d;
    o->closed = true;
  }(showAudioPlayer(*p.stack, url, "Grava\u00E7\u00E3o"), out));
  return out;
}

TEST(HistoryPlayer, FailuresShowTheirTextWithTheKeyMasked) {
  HistoryPages p("127.0.101.6");
  // The same key in two spellings: as it is, and percent-encoded as it stands in an address.
  const std::string key = SimProcess::kKey, encoded = "e2e%2Bkey%2Fwith%3Dsigns";
  const std::string missing = "a grava\u00E7\u00E3o n\u00E3o foi encontrada no servidor";
  struct Case {
    const char* name;
    std::string url;
    std::string cause;  // in the agent's words, before libmpv's
  };
  // Call 119 can be opened by agent 1001, as the end of this test does, so the second case fails
  // because of the agent. The third address is written by hand to reach a port where nothing
  // answers.
  const Case cases[] = {
      {"refused by the server (no recording)", p.sim.api.recordingUrl(122, "1001"), missing},
      {"another agent's call", p.sim.api.recordingUrl(119, "1002"), missing},
      {"nobody listening",
       "http://127.0.101.6:9/quolt-api/cchistory/recording?call_id=1&agent=1001&apikey=" + encoded,
       "o servidor recusou a conex\u00E3o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = openPlayer(p, c.url);
    ASSERT_TRUE(p.waitWidget("player.error", 20s));
    std::string error = p.text("player.error");
    EXPECT_THAT(error, HasSubstr("apikey=\u2022\u2022\u2022\u2022"))
        << "the address is quoted, its key masked";
    // The first line is the cause in the agent's language, and the player's own message with the
    // address comes after the line break.
    EXPECT_THAT(error, testing::StartsWith("N\u00E3o consegui abrir: " + c.cause + ".\n"));
    // The hexadecimal digits of a percent code may be in either case, so the lower-case spelling
    // has to be masked too.
    for (const std::string& form : {key, encoded, std::string("e2e%2bkey%2fwith%3dsigns")})
      EXPECT_THAT(error, Not(HasSubstr(form)));
    EXPECT_EQ(p.widget("player.slider"), nullptr);
    ASSERT_TRUE((p.stack->maybePop(), true));
    // Each sheet must be gone before the next case opens one. The widgets have the same names, and
    // the wait for "player.error" could otherwise find the previous failure.
    ASSERT_TRUE(waitFor([&] { return opened->closed; }));
  }

  // Closed while the media is still opening: nothing shows afterwards.
  const int threadsBefore = threadCount();
  long since = p.lastSeq();
  p.answerOnce("GET", "/cchistory/recording", nullptr, true);
  auto opened = openPlayer(p, p.sim.api.recordingUrl(119, "1001"));
  // Once the request has arrived, the player is certainly in the middle of opening the media,
  // which is the moment at which the sheet is closed.
  ASSERT_TRUE(waitFor([&] { return p.arrived("/cchistory/recording", since) == 1; }, 10s));
  EXPECT_TRUE(p.widget("player.loading"));
  ASSERT_TRUE((p.stack->maybePop(), true));
  ASSERT_TRUE(waitFor([&] { return opened->closed; }));
  // The answer is let go only after the sheet has closed, so it comes back to a player that nobody
  // is watching any more.
  p.release();
  EXPECT_EQ(p.stack->modalCount(), 0u);
  EXPECT_TRUE(waitFor([&] { return threadCount() <= threadsBefore; }, 30s))
      << threadNames() << "; " << threadsBefore << " before";
}

TEST(HistoryPlayer, ALongFailureIsShownWhole) {
  HistoryPages p("127.0.101.25");
  // libmpv quotes the address: a long one, with no space to break at.
  const std::string url = "http://127.0.101.25:9/quolt-api/cchistory/recording/" + std::string(400, 'x');
  auto opened = openPlayer(p, url);
  ASSERT_TRUE(p.waitWidget("player.error", 20s));
  auto* label = find<Gtk::Label>(*p.stack, "player.error");
  // Sizes and positions are read below, and they are valid only after the label has been laid out.
  ASSERT_TRUE(waitForFrame(**p.window));
  screenshot(**p.window, "player_long_failure");
  EXPECT_THAT(std::string(label->get_text()),
              testing::StartsWith("N\u00E3o consegui abrir: o servidor recusou a conex\u00E3o.\n"));
  EXPECT_FALSE(label->get_layout()->is_ellipsized());
  int minimum = 0, natural = 0;
  label->get_preferred_height_for_width(label->get_allocated_width(), minimum, natural);
  // The natural height is asked for at the label's actual width. If the label had been given less
  // than that, its last lines would be cut off.
  EXPECT_GE(label->get_allocated_height(), natural);
  int textW = 0, textH = 0;
  label->get_layout()->get_pixel_size(textW, textH);
  // This catches the 400 letters without a space: if they were not broken inside the word, the
  // text would be wider than the label.
  EXPECT_LE(textW, label->get_allocated_width());
  EXPECT_LE(textH, label->get_allocated_height());
  int x = 0, y = 0;
  ASSERT_TRUE(label->translate_coordinates(**p.window, 0, 0, x, y));
  EXPECT_GE(x, 0);
  EXPECT_LE(x + label->get_allocated_width(), (*p.window)->get_allocated_width());
  EXPECT_LE(y + label->get_allocated_height(), (*p.window)->get_allocated_height());
  ASSERT_TRUE((p.stack->maybePop(), true));
  ASSERT_TRUE(waitFor([&] { return opened->closed; }));
}

TEST(HistoryScreens, DateAndTimeStayOnOneLineAndTheIconsInTheirColumn) {
  HistoryPages p("127.0.101.26");
  HistoryScreen* page = openHistory(p);  // rows with and without a recording
  ASSERT_TRUE(waitForFrame(**p.window));
  // -1 means no column yet: the first row sets it and the later rows are compared with it.
  int column = -1;
  for (size_t i = 0; i < page->rows().size(); ++i) {
    SCOPED_TRACE(i);
    const std::string row = "history.row." + std::to_string(i);
    // Wherever the subtitle wraps, its date and time share a line.
    const std::string start = HistoryRowView::from(page->rows()[i]).start;
    auto* subtitle = find<Gtk::Label>(*p.stack, row + ".subtitle");
    ASSERT_NE(subtitle, nullptr);
    const std::string text = subtitle->get_text();
    const size_t at = text.find(start);
    ASSERT_NE(at, std::string::npos);
    // Without a space there would be no place to wrap, and the loop below would pass without
    // having tested anything.
    ASSERT_NE(start.find(' '), std::string::npos) << "a date and a time: " << start;
    // A copy, so that trying out widths doesn't change the layout of the label on screen.
    auto layout = subtitle->get_layout()->copy();
    // Tries 131 widths, so the possible wrap falls at many different places in the text. Pango
    // takes widths in its own units, hence PANGO_SCALE.
    for (int width = 160; width <= 420; width += 2) {
      layout->set_width(width * PANGO_SCALE);
      int first = 0, last = 0, x = 0;
      // index_to_line_x wants a byte index, and that is what find gives on a std::string. A count
      // of characters would be off, since the separator dot takes two bytes in UTF-8. The first
      // and the last byte of the date and time must lie on the same line.
      layout->index_to_line_x(static_cast<int>(at), false, first, x);
      layout->index_to_line_x(static_cast<int>(at + start.size() - 1), false, last, x);
      EXPECT_EQ(first, last) << width << " px: '" << text << "'";
    }
    // The return button stands in one column, recording or not.
    int x = 0, y = 0;
    ASSERT_TRUE(p.widget(row + ".retornar")->translate_coordinates(**p.window, 0, 0, x, y));
    if (column < 0) column = x;
    EXPECT_EQ(x, column);
  }
}

TEST(HistoryPlayer, ClickedWhileThePlayerModuleLoadsItShowsOpeningThenPlays) {
  HistoryPages p("127.0.101.11");
  // What opening the history does; the module and libmpv take a while.
  const long long id = await(p.sim.api.getAgentHistory("1001", std::string(kOdd)))[0]["id"].get<long long>();
  platformServices().media->warmUp();
  // Opened straight after warmUp, with no wait between them, so the sheet has to show that it is
  // opening and not report a missing player.
  auto opened = openPlayer(p, p.sim.api.recordingUrl(id, "1001"));
  ASSERT_TRUE(p.waitWidget("player.loading"));
  EXPECT_EQ(p.widget("player.error"), nullptr);
  ASSERT_TRUE(p.waitWidget("player.slider", 20s)) << p.text("player.error");
  EXPECT_GT(labelSeconds(p, "player.duration"), 0);
  ASSERT_TRUE(waitFor([&] { return labelSeconds(p, "player.position") >= 1; }, 10s)) << "playing";
  ASSERT_TRUE((p.stack->maybePop(), true));
  ASSERT_TRUE(waitFor([&] { return opened->closed; }));

  // Closed before the module is there (a fresh service starts a new load):
  // the load ends with nobody to tell.
  platformServices().media = makeMediaService({.audioOutput = "null"});
  auto early = openPlayer(p, p.sim.api.recordingUrl(id, "1001"));
  // Nothing runs the loop between opening and closing, so the sheet goes before the new service
  // could have told it anything.
  ASSERT_TRUE((p.stack->maybePop(), true));
  ASSERT_TRUE(waitFor([&] { return early->closed; }));
  // Gives the load a second to finish on its own, so that a sheet or an error brought up by it
  // would be seen by the next check.
  waitFor([] { return false; }, 1s);
  EXPECT_EQ(p.stack->modalCount(), 0u);
}

TEST(HistoryPlayer, MissingBackendIsAnErrorInTheSheet) {
  HistoryPages p("127.0.101.7", {.modulePath = "/nonexistent/libquolt_media_mpv.so"});
  auto opened = openPlayer(p, p.sim.api.recordingUrl(119, "1001"));
  ASSERT_TRUE(p.waitWidget("player.error"));
  EXPECT_THAT(p.text("player.error"), testing::StartsWith("N\u00E3o consegui abrir: player indisponivel"));
  ASSERT_TRUE((p.stack->maybePop(), true));
  ASSERT_TRUE(waitFor([&] { return opened->closed; }));
  // openHistory checks the load and the filter itself, so this one call is enough to show that the
  // pages work without a player.
  openHistory(p);  // the console goes on working
}

TEST(HistoryPlayer, TimesJumpsAndMasks) {
  struct Time {
    long long ms;
    const char* text;
  };
  // Milliseconds are cut off, not rounded: 999 is still 00:00 and 3599999 is 59:59. Minutes start
  // again after an hour: 3907000 ms is 65 minutes and 7 seconds and shows as 05:07.
  for (const Time& t :
       {Time{0, "00:00"}, {999, "00:00"}, {75000, "01:15"}, {3907000, "05:07"}, {3599999, "59:59"}})
    EXPECT_EQ(fmtTime(t.ms), t.text) << t.ms;
  struct Jump {
    long long position, delta, duration, target;
  };
  // A jump stays within the recording: 4000 - 10000 would be -6000 and becomes 0, and 66000 +
  // 10000 would be 76000 and becomes the duration, 75000.
  for (const Jump& j : {Jump{4000, -10000, 75000, 0},
                        {66000, 10000, 75000, 75000},
                        {30000, 10000, 75000, 40000},
                        {30000, -10000, 75000, 20000}})
    EXPECT_EQ(jumpTarget(j.position, j.delta, j.duration), j.target) << j.position << " " << j.delta;
  const std::string url = "https://pabx/quolt-api/cchistory/recording?call_id=1&agent=1&apikey=a%2Bb%2Fc%3Dd";
  // The key is taken from the address, where it is encoded, and is masked in the text in three
  // spellings: decoded, and encoded with upper-case or lower-case digits.
  EXPECT_EQ(maskApiKey("x a+b/c=d y a%2Bb%2Fc%3Dd z a%2bb%2fc%3dd", url),
            "x \u2022\u2022\u2022\u2022 y \u2022\u2022\u2022\u2022 z \u2022\u2022\u2022\u2022");
  EXPECT_EQ(maskApiKey("sem chave", "https://pabx/rec?call_id=1&apikey="), "sem chave");
}

// --- Call notes -----------------------------------------------------------------

TEST(CallInfoScreens, OpenedFromTheConsoleAddRemoveAndFailures) {
  // The plain console is used here, started in full, because the page is opened from the home
  // screen and depends on the call shown there.
  Console c("127.0.101.8");
  c.start();
  ASSERT_TRUE(c.tile("home.menu.callinfo"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Sem chamada ativa para adicionar info."; }));

  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"phone", "1130002222"}});
  ASSERT_TRUE(c.waitWidget("home.callinfo"));
  ASSERT_TRUE(c.press("home.callinfo"));
  ASSERT_TRUE(c.waitWidget("callinfo.empty"));
  auto* page = dynamic_cast<CallInfoScreen*>(c.stack->top());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(c.text("callinfo.phone"), "Chamada: 1130002222");
  // A failed ASSERT leaves only this lambda, not the test, so the steps after it still run and
  // fail on their own.
  auto set = [&](const std::string& name, const std::string& text) {
    auto* e = find<Gtk::Entry>(*c.stack, name);
    ASSERT_NE(e, nullptr);
    e->set_text(text);
  };
  auto entry = [&](const std::string& name) { return find<Gtk::Entry>(*c.stack, name)->get_text(); };

  set("callinfo.campo", "   ");
  // A name made of spaces counts as missing, and the page says so. The value has no such rule: the
  // next add sends an empty one and succeeds.
  ASSERT_TRUE(c.press("callinfo.add"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Informe o campo."; }));

  long since = c.lastSeq();
  set("callinfo.campo", "  Obs ");
  set("callinfo.valor", "   ");
  ASSERT_TRUE(c.press("callinfo.add"));
  ASSERT_TRUE(c.waitText("callinfo.row.0.campo", "Obs"));
  EXPECT_EQ(c.text("callinfo.row.0.valor"), "");
  EXPECT_EQ(entry("callinfo.campo"), "");
  EXPECT_EQ(entry("callinfo.valor"), "");
  auto sent = c.bodies("POST", "/ccinfo", since);
  // One press makes one request, with both texts trimmed: "  Obs " is sent as "Obs" and the three
  // spaces as an empty value.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["campo"], "Obs");
  EXPECT_EQ(sent[0]["valor"], "");

  // A refused add keeps the texts; a refused remove keeps the list.
  c.answer("POST", "/ccinfo", 500, {{"ok", false}, {"error", "Banco fora."}}, 1);
  set("callinfo.campo", "Retorno");
  set("callinfo.valor", "amanh\u00E3");
  ASSERT_TRUE(c.press("callinfo.add"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Falha ao adicionar: Banco fora."; }));
  EXPECT_EQ(entry("callinfo.campo"), "Retorno");
  EXPECT_EQ(entry("callinfo.valor"), "amanh\u00E3");
  // The failed request has to be over before the next button is pressed. The notice alone doesn't
  // say that, so busy() is waited for separately.
  ASSERT_TRUE(waitFor([&] { return !page->busy(); }));
  c.answer("DELETE", "/ccinfo/*", 404, {{"ok", false}, {"error", "Sumiu."}}, 1);
  ASSERT_TRUE(c.press("callinfo.row.0.remove"));
  ASSERT_TRUE(waitFor([&] { return c.notice() == "Falha ao remover: Sumiu."; }));
  ASSERT_TRUE(waitFor([&] { return !page->busy(); }));
  EXPECT_EQ(c.text("callinfo.row.0.campo"), "Obs");
  // The 404 was good for one request, so this second try reaches the simulator's own handling and
  // the entry really goes.
  ASSERT_TRUE(c.press("callinfo.row.0.remove"));
  ASSERT_TRUE(c.waitWidget("callinfo.empty"));

  // An entry without a usable id cannot be removed.
  c.answer("GET", "/ccinfo", 200, {{"ok", true}, {"data", {{{"id", "x"}, {"campo", "A"}, {"valor", "1"}}}}},
           1);
  ASSERT_TRUE(c.press("callinfo.refresh"));
  ASSERT_TRUE(c.waitText("callinfo.row.0.campo", "A"));
  // The row with id "x" is still listed with its texts, but its remove button is disabled, since
  // the id can't name an entry to delete.
  EXPECT_FALSE(c.widget("callinfo.row.0.remove")->is_sensitive());

  // The menu opens the other two pages.
  ASSERT_TRUE(c.back());
  for (auto [tile, page] : {std::pair{"home.menu.history", "history"}, {"home.menu.report", "report"}}) {
    ASSERT_TRUE(c.tile(tile));
    ASSERT_TRUE(waitFor([&] { return c.stack->top()->get_name() == page; })) << tile;
    ASSERT_TRUE(c.back());
  }
}

// --- Agent report ----------------------------------------------------------------

gint64 utcUs(int y, int m, int d, int h) {
  // Gives microseconds since the epoch, the unit that the report's clock returns. The GDateTime is
  // a counted reference and is released here.
  GDateTime* t = g_date_time_new_utc(y, m, d, h, 0, 0);
  gint64 us = g_date_time_to_unix(t) * G_USEC_PER_SEC;
  g_date_time_unref(t);
  return us;
}

TEST(ReportScreens, QuickPeriodsByTheLocalMidnight) {
  struct Case {
    const char* zone;
    gint64 now;
    int days;
    const char *from, *to;
  };
  // The days are taken off the local midnight. 2 April 2024 00:00 in Berlin less 7 times 24 hours
  // is 25 March 23:00, as the clocks went forward in between. In October the same sum gives 22
  // October 01:00, so the date is the expected one. The 30-day case crosses 29 February and lands
  // on 9 February.
  const Case cases[] = {
      {"America/Sao_Paulo", utcUs(2024, 3, 10, 15), 0, "2024-03-10", "2024-03-10"},
      {"America/Sao_Paulo", utcUs(2024, 3, 10, 15), 7, "2024-03-03", "2024-03-10"},
      {"America/Sao_Paulo", utcUs(2024, 3, 10, 15), 30, "2024-02-09", "2024-03-10"},
      {"America/Sao_Paulo", utcUs(2024, 3, 11, 1), 7, "2024-03-03", "2024-03-10"},  // still the 10th there
      // A week over the spring change is 23 h short: the date is a day earlier.
      {"Europe/Berlin", utcUs(2024, 4, 2, 10), 7, "2024-03-25", "2024-04-02"},
      {"Europe/Berlin", utcUs(2024, 10, 29, 10), 7, "2024-10-22", "2024-10-29"},
  };
  for (const Case& c : cases) {
    DateRange r = quickPeriod(c.days, {[now = c.now] { return now; }, c.zone});
    EXPECT_EQ(r.first.iso(), c.from) << c.zone << " " << c.days;
    EXPECT_EQ(r.last.iso(), c.to) << c.zone << " " << c.days;
  }
  struct Percent {
    Json count, total;
    long long percent;
  };
  // The result is rounded to the nearest whole number: 1 of 8 is 12.5 and gives 13. Fractions are
  // cut before dividing, so 2.9 of 3 counts as 2 of 3 and gives 67, and 1 of 2.5 counts as 1 of 2.
  // Text counts as 0 even if it holds digits, and a total that is zero, null or text gives 0
  // percent.
  const Percent percents[] = {{1, 3, 33},      {2, 3, 67},  {1, 8, 13},   {"1", 3, 0},  {1, 0, 0},
                              {1, nullptr, 0}, {1, "3", 0}, {2.9, 3, 67}, {1, 2.5, 50}, {-1, 2, -50}};
  for (const Percent& p : percents)
    EXPECT_EQ(optionPercent(p.count, p.total), p.percent) << p.count << " of " << p.total;
}

TEST(ReportScreens, PeriodsFiguresPercentagesAndHiddenSections) {
  HistoryPages p("127.0.101.9");
  // `connection` has no first session and one option has its count as text. The page must show "-"
  // for the former and 0 for the latter.
  const Json full = {
      {"ok", true},
      {"data",
       {{"agent", "1001"},
        {"connection", {{"hms", "07:10:05"}, {"sessions", 2}, {"last", "2024-03-10 17:00:00"}}},
        {"available", {{"hms", "06:00:00"}}},
        {"breaks",
         {{"total_hms", "01:10:05"},
          {"by_type", {{{"break", "Almoco"}, {"hms", "01:00:00"}, {"count", 1}}}}}},
        {"calls",
         {{"answered", 12},
          {"total", 15},
          {"per_hour", 3.5},
          {"by_status", {{{"status", "Success"}, {"count", 12}}, {{"status", "NoAnswer"}, {"count", 3}}}}}},
        {"tabulations",
         {{"total", 3},
          {"by_option",
           {{{"option", "Venda"}, {"count", 1}},
            {{"option", "Retornar"}, {"count", 2}},
            {{"option", "Texto"}, {"count", "1"}}}}}}}}};
  long since = p.lastSeq();
  p.answerOnce("GET", "/agentreport", full);
  // The clock is fixed at noon on 10 March 2024 in São Paulo, so the periods and the queries below
  // don't depend on the day the test runs.
  auto* page = p.push(std::make_unique<AgentReportScreen>(
      p.sim.api, "1001", "Maria Souza",
      ReportClock{[] { return utcUs(2024, 3, 10, 15); }, "America/Sao_Paulo"}));
  ASSERT_TRUE(p.waitWidget("report.body"));
  EXPECT_EQ(p.text("report.period"), "2024-03-10  \u2192  2024-03-10");
  // Returns the report queries made since the last call and moves `since` forward, so each check
  // sees only the requests of its own step.
  auto queries = [&] {
    std::vector<std::string> out;
    for (const Json& r : p.requests(since))
      if (r["path"] == "/quolt-api/agentreport") out.push_back(r["query"]);
    since = p.lastSeq();
    return out;
  };
  EXPECT_THAT(queries(), testing::ElementsAre("agent=1001&from=2024-03-10&to=2024-03-10"));
  EXPECT_EQ(p.text("report.name"), "Maria Souza");
  EXPECT_EQ(p.text("report.agent"), "Agente 1001");
  for (auto [tile, value] : {std::pair{"logged", "07:10:05"},
                             {"available", "06:00:00"},
                             {"answered", "12"},
                             {"total", "15"},
                             {"paused", "01:10:05"},
                             {"perhour", "3.5"}})
    EXPECT_EQ(p.text(std::string("report.tile.") + tile), value) << tile;
  EXPECT_EQ(p.text("report.sessions"),
            "2 sess\u00E3o(\u00F5es)  \u00B7  1\u00AA: -  \u00B7  \u00FAltima: 2024-03-10 17:00:00");
  EXPECT_EQ(p.text("report.pauses.0.value"), "01:00:00  (1x)");
  EXPECT_EQ(p.text("report.statuses.1.value"), "3");
  EXPECT_EQ(p.text("report.options.total"), "total 3");
  EXPECT_EQ(p.text("report.options.0.value"), "1  (33%)");
  EXPECT_EQ(p.text("report.options.1.value"), "2  (67%)");
  EXPECT_EQ(p.text("report.options.2.value"), "0  (0%)");
  // The share bars are drawn in their section's tone, not in the text's colour.
  ASSERT_TRUE(waitForFrame(**p.window));
  auto shot = screenshot(**p.window, "report_bars");
  for (const char* name : {"report.pauses.0.bar", "report.statuses.0.bar"}) {
    Gtk::Widget* bar = p.widget(name);
    ASSERT_NE(bar, nullptr) << name;
    int x = 0, y = 0;
    ASSERT_TRUE(bar->translate_coordinates(**p.window, 0, 0, x, y));
    // The pixel is read through a raw pointer, so the bar must lie inside the picture first.
    ASSERT_TRUE(x >= 0 && y >= 0 && x + 2 < shot->get_width() &&
                y + bar->get_allocated_height() < shot->get_height())
        << name << " is in view";
    // Picks the pixel at half the bar's height, 2 px in from its left end, where the filled part
    // begins. For a bar at (40, 300) and 8 px high that is row 304, column 42. Rows are rowstride
    // bytes apart, which can be more than width times channels.
    const guint8* px = shot->get_pixels() + (y + bar->get_allocated_height() / 2) * shot->get_rowstride() +
                       (x + 2) * shot->get_n_channels();
    Gdk::RGBA tone = bar->get_style_context()->get_color(bar->get_state_flags());
    EXPECT_NEAR(px[0], tone.get_red() * 255, 3) << name;
    EXPECT_NEAR(px[1], tone.get_green() * 255, 3) << name;
    EXPECT_NEAR(px[2], tone.get_blue() * 255, 3) << name;
    // In black, white or grey the three channels are nearly equal. A spread of at least 40 means a
    // real colour, even if the style gave the bar the same tone as the text.
    EXPECT_GE(std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}), 40)
        << name << ": a tone, not black or grey";
  }

  // No sessions, no lists: the tiles keep their defaults, the sections go.
  p.answerOnce(
      "GET", "/agentreport",
      {{"ok", true},
       {"data", {{"connection", {{"sessions", 0}}}, {"tabulations", {{"by_option", Json::array()}}}}}});
  ASSERT_TRUE(click(*p.widget("report.quick.7")));
  ASSERT_TRUE(waitFor([&] { return !page->loading(); }));
  EXPECT_EQ(p.text("report.period"), "2024-03-03  \u2192  2024-03-10");
  EXPECT_THAT(queries(), testing::ElementsAre("agent=1001&from=2024-03-03&to=2024-03-10"));
  EXPECT_EQ(p.text("report.tile.logged"), "00:00:00");
  EXPECT_EQ(p.text("report.tile.total"), "0");
  // These sections are absent, not empty. An empty by_option list hides its section just as a
  // missing key does.
  for (const char* gone : {"report.sessions", "report.pauses", "report.statuses", "report.options"})
    EXPECT_EQ(p.widget(gone), nullptr) << gone;

  // A missing total: every option 0%, the header says 0.
  p.answerOnce(
      "GET", "/agentreport",
      {{"ok", true}, {"data", {{"tabulations", {{"by_option", {{{"option", "X"}, {"count", 2}}}}}}}}});
  ASSERT_TRUE(click(*p.widget("report.quick.30")));
  // The count still shows although no share can be worked out, because the percentage of a missing
  // total is 0.
  ASSERT_TRUE(p.waitText("report.options.0.value", "2  (0%)"));
  EXPECT_EQ(p.text("report.options.total"), "total 0");
  EXPECT_THAT(queries(), testing::ElementsAre("agent=1001&from=2024-02-09&to=2024-03-10"));

  // "Hoje" answers after "7d": the 7-day report stays.
  p.answerOnce("GET", "/agentreport", {{"ok", true}, {"data", {{"agent", "HOJE"}}}}, true);
  const long held = p.lastSeq();
  ASSERT_TRUE(click(*p.widget("report.quick.0")));
  // "Hoje" must have reached the server before "7d" is pressed, so that the held answer belongs to
  // it and not to the later request.
  ASSERT_TRUE(waitFor([&] { return p.arrived("/agentreport", held) == 1; }));
  ASSERT_TRUE(click(*p.widget("report.quick.7")));
  ASSERT_TRUE(waitFor([&] { return !page->loading(); }, 10s));
  EXPECT_EQ(p.text("report.agent"), "Agente 1001");
  // The late answer names its agent "HOJE", so the two checks after this would show it if the page
  // had accepted it.
  p.release();
  EXPECT_EQ(p.text("report.agent"), "Agente 1001");
  EXPECT_EQ(p.text("report.period"), "2024-03-03  \u2192  2024-03-10");
}

}  // namespace
}  // namespace quolt::test
