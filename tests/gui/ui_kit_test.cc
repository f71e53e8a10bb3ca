// The toolkit layer on real GTK widgets: page stack, dialogs, sheets,
// notices, pickers, the side-page kit, theme, clipboard, after-frame, and the
// demo page.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "support/gui.h"
#include "ui/after_frame.h"
#include "ui/assets.h"
#include "ui/clipboard.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/kit_demo_page.h"
#include "ui/page_stack.h"
#include "ui/pickers.h"
#include "ui/sheets.h"
#include "ui/side_page.h"
#include "ui/theme_css.h"

namespace quolt {
namespace {

using namespace std::chrono_literals;
using test::click;
using test::find;
using test::waitFor;

// A page that records what happens to it.
struct Probe {
  // Set from the page's onShown and destructor. A test holds the Probe through a shared_ptr, so it
  // can still read the flags after the page itself has been deleted.
  bool shown = false;
  bool destroyed = false;
};

// Stands in for a real screen. The flags go to the shared Probe, and poppable decides what
// canPop() answers, which is how a test builds a page that refuses Esc.
class TestPage : public Page {
 public:
  // Without a probe from the caller the page makes its own, so onShown() and the destructor can
  // write to it with no null check.
  TestPage(const std::string& name, std::shared_ptr<Probe> probe = nullptr, bool poppable = true)
      : probe_(probe ? std::move(probe) : std::make_shared<Probe>()), poppable_(poppable) {
    // The name does double duty: find() looks the page up by it, and tests compare get_name() of
    // the top page to tell which page they are on.
    set_name(name);
    auto* label = Gtk::make_managed<Gtk::Label>(name);
    pack_start(*label);
    // Shows the label but not the page itself; when the page becomes visible is left to the stack,
    // which is what several tests measure.
    show_all_children();
  }
  // Written in the destructor, so a true value proves the page was deleted and not merely taken
  // off the stack.
  ~TestPage() override { probe_->destroyed = true; }
  bool canPop() const override { return poppable_; }
  void onShown() override { probe_->shown = true; }

 private:
  std::shared_ptr<Probe> probe_;
  bool poppable_;
};

// Awaits a Deferred in a task, so a test can wait for its value.
template <class T>
Task<T> awaitValue(Deferred<T> d) {
  // The Deferred is taken by value, so the coroutine keeps its own handle for as long as it waits
  // and the caller may pass a temporary such as the result of push().
  co_return co_await d;
}

// The task's value; a task still pending after the bound fails the test at
// the caller's line.
#define RESULT(task) resultAt(task, __LINE__)
// Runs the main loop for up to five seconds until the task is done. On a timeout it records the
// failure at the caller's line and then throws: gtest's ASSERT macros need a function returning
// void, and the throw ends the test body before it uses a value that never came. The task is taken
// by reference, so it has to be a named variable.
template <class T>
T resultAt(Task<T>& t, int line) {
  if (!runUntil([&] { return t.done(); }, std::chrono::seconds(5))) {
    ADD_FAILURE_AT(__FILE__, line) << "still waiting";
    throw std::runtime_error("task did not finish");
  }
  return t.get();
}

// Each test starts with a window holding a page stack of depth one, whose only page is "first".
// The depths the tests expect count that page.
class UiKit : public ::testing::Test {
 protected:
  void SetUp() override {
    test::initGtk();
    // A managed widget belongs to the container it is put in, so this raw pointer is good only
    // while the window lives.
    stack = Gtk::make_managed<PageStack>();
    window = std::make_unique<test::TestWindow>(*stack);
    // On the empty stack, replace() simply puts the first page in; nothing waits for its value.
    stack->replace(std::make_unique<TestPage>("first"));
  }
  void TearDown() override {
    // The window goes before the loop is drained, so whatever its widgets leave queued runs now
    // and not inside the next test.
    window.reset();
    test::drainLoop();
  }
  Gtk::Window& win() { return **window; }

  PageStack* stack = nullptr;
  std::unique_ptr<test::TestWindow> window;
};

// Follows one page through push, cover, pop and release. A second push then checks that pop()
// without a value still resumes the waiter.
TEST_F(UiKit, PushedPageYieldsThePopValueAndIsDestroyedAfterwards) {
  auto* field = Gtk::make_managed<Gtk::Entry>();
  // The field goes on the first page and takes the focus, so the test can see the focus leave on
  // push and come back on pop.
  stack->top()->pack_start(*field, Gtk::PACK_SHRINK);
  field->show();
  field->grab_focus();
  auto probe = std::make_shared<Probe>();
  auto task = awaitValue(stack->push(std::make_unique<TestPage>("second", probe)));
  EXPECT_NE(win().get_focus(), field) << "keys no longer reach a covered page";
  EXPECT_TRUE(probe->shown);
  EXPECT_EQ(stack->depth(), 2u);
  EXPECT_EQ(stack->top()->stack(), stack);
  EXPECT_TRUE(find<Gtk::Widget>(win(), "second"));
  // The page "first" still exists under the new one; find() misses it because it looks at what is
  // on screen.
  EXPECT_FALSE(find<Gtk::Widget>(win(), "first")) << "a covered page is not on screen";

  stack->pop(42);
  // The page's result carries a value of any type, so valueAs<int> has to name the type that pop()
  // was given, here the int 42.
  EXPECT_EQ(valueAs<int>(RESULT(task)), std::optional<int>(42));
  EXPECT_EQ(stack->depth(), 1u);
  // Waited for, not checked at once: the page may outlive the pop() call by some turns of the
  // loop.
  EXPECT_TRUE(waitFor([&] { return probe->destroyed; })) << "a popped page is released";
  EXPECT_TRUE(find<Gtk::Widget>(win(), "first"));
  EXPECT_TRUE(field->is_focus()) << "focus returns where it was";

  // Popped without a value: the waiter gets none.
  auto second = awaitValue(stack->push(std::make_unique<TestPage>("third")));
  stack->pop();
  EXPECT_FALSE(RESULT(second).has_value());
}

// Replacing swaps the top page in place. The old page's waiter resumes empty-handed, and the depth
// stays at 2 because nothing was added.
TEST_F(UiKit, ReplacingAPushedPageGivesItsWaiterNone) {
  auto pushed = std::make_shared<Probe>();
  auto task = awaitValue(stack->push(std::make_unique<TestPage>("pushed", pushed)));
  // Taken before replace(), since afterwards top() is already the replacement and its guard would
  // say nothing about the old page.
  Guard pushedGuard = stack->top()->guard();
  auto replacement = std::make_shared<Probe>();
  stack->replace(std::make_unique<TestPage>("replacement", replacement));

  EXPECT_FALSE(RESULT(task).has_value());
  // The guard turns false as soon as the page is replaced, while the widget itself may be deleted
  // later, as the wait for destroyed below allows. A coroutine must therefore test the guard and
  // not rely on the page's deletion.
  EXPECT_FALSE(pushedGuard) << "the replaced page's coroutines see it gone at once";
  EXPECT_TRUE(replacement->shown);
  EXPECT_EQ(stack->depth(), 2u);
  EXPECT_TRUE(waitFor([&] { return pushed->destroyed; }));
  EXPECT_TRUE(find<Gtk::Widget>(win(), "replacement"));

  // The replacement can still be popped back to the first page.
  stack->pop();
  EXPECT_EQ(stack->top()->get_name(), "first");
}

TEST_F(UiKit, MaybePopClosesADialogFirstAndNeverPopsTheFirstPage) {
  // At depth one neither the polite maybePop() nor the direct pop() may empty the stack.
  stack->maybePop();
  stack->pop();
  EXPECT_EQ(stack->depth(), 1u) << "the first page stays";

  (void)stack->push(std::make_unique<TestPage>("locked", nullptr, false));
  // The page was built with poppable false, so canPop() says no and maybePop() leaves it on top.
  stack->maybePop();
  EXPECT_EQ(stack->depth(), 2u) << "a page that refuses is not popped by Esc";

  (void)stack->push(std::make_unique<TestPage>("side"));
  auto answer = awaitValue(showDialog<int>(*stack, {.title = "Pergunta", .body = dialogText("Texto")}));
  // With a dialog open, maybePop() spends itself on the dialog: the answer comes back empty, and
  // the depth stays at 3 (first, locked, side).
  stack->maybePop();
  EXPECT_FALSE(RESULT(answer).has_value());
  EXPECT_EQ(stack->modalCount(), 0u);
  EXPECT_EQ(stack->depth(), 3u) << "Esc closed the dialog only";
  // No dialog is left, so the same call now pops "side" and uncovers "locked".
  stack->maybePop();
  EXPECT_EQ(stack->top()->get_name(), "locked");
}

// Runs through the ways a dialog can end: a button, a click outside, a close from the program, and
// the yes or no of confirm().
TEST_F(UiKit, DialogsAnswerWithTheirButtonsAndOnlyDismissibleOnesCloseOutside) {
  // A button closes with its value; focus starts in the first field.
  auto* body = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Ramal / destino", .name = "dest"});
  body->show();
  // Each button lists its label, the value it closes with, its style and its widget name. The
  // values are bools because the dialog is awaited as showDialog<bool>.
  DialogSpec spec{.title = "Transferir chamada",
                  .body = body,
                  .buttons = {{"Cancelar", false, ButtonStyle::Text, "no"},
                              {"Transferir", true, ButtonStyle::Filled, "yes"}}};
  auto transfer = awaitValue(showDialog<bool>(*stack, std::move(spec)));
  // The ASSERT stops the test if the button never appears; without it the click below would
  // dereference a null pointer.
  ASSERT_TRUE(waitFor([&] { return find<Gtk::Button>(win(), "yes"); }));
  EXPECT_TRUE(find<Gtk::Entry>(win(), "dest")->is_focus());
  click(*find<Gtk::Button>(win(), "yes"));
  auto yes = RESULT(transfer);
  ASSERT_TRUE(yes.has_value());
  EXPECT_TRUE(*yes);

  // A click on the scrim outside a dismissible dialog gives none.
  auto outside = awaitValue(showDialog<bool>(*stack, {.title = "Fora", .body = dialogText("Clique fora")}));
  // Clicking by coordinates needs the dialog laid out and drawn first, hence the wait for a frame.
  ASSERT_TRUE(test::waitForFrame(win()));
  // The window's top left corner lies on the scrim, away from the card.
  test::clickAt(win(), 5, 5);
  EXPECT_FALSE(RESULT(outside).has_value());

  // A non-dismissible dialog ignores Esc and the scrim until the program closes it.
  Dialog progress = showProgress(*stack, "Transcrevendo a gravação...");
  // The waiter is set up before the attempts to dismiss, so a dialog closed by one of them would
  // already have given it an empty result.
  auto closed = awaitValue(progress.result());
  ASSERT_TRUE(test::waitForFrame(win()));
  stack->maybePop();
  test::clickAt(win(), 5, 5);
  // Lets anything queued by the key and the click run, so a late close would show in the checks
  // that follow.
  test::drainLoop();
  EXPECT_TRUE(progress.isOpen());
  EXPECT_EQ(stack->modalCount(), 1u);
  progress.close(std::string("feito"));
  // The raw result is a std::any, and any_cast throws if the stored type is not exactly
  // std::string. That is why close() gets a std::string and not a bare literal.
  EXPECT_EQ(std::any_cast<std::string>(RESULT(closed)), "feito");
  EXPECT_FALSE(progress.isOpen());

  // The confirm helper: dismissing counts as no, the confirm button as yes.
  auto no = awaitValue(confirm(*stack, {"Encerrar", "Deslogar?", "Cancelar", "Encerrar"}));
  // confirm() yields a plain bool, not an optional, so a dismissed question reads as false just
  // like the cancel button.
  stack->maybePop();
  EXPECT_FALSE(RESULT(no));
  auto sure = awaitValue(confirm(*stack, {"Encerrar", "Deslogar?", "Cancelar", "Encerrar"}));
  // "Encerrar" is also the dialog's title, so the search is for a button with that text and not
  // for the text alone.
  ASSERT_TRUE(waitFor([&] { return test::findButton(win(), "Encerrar"); }));
  click(*test::findButton(win(), "Encerrar"));
  EXPECT_TRUE(RESULT(sure));
}

TEST_F(UiKit, DialogBodyRedrawsWhileOpenAndClosesWithItsPage) {
  (void)stack->push(std::make_unique<TestPage>("owner"));
  // Dialog::open returns a handle to the open dialog, which setBody() needs; showDialog() gives
  // only the answer.
  Dialog d = Dialog::open(*stack, {.title = "Lista", .body = dialogText("antes")});
  auto result = awaitValue(d.result());
  // Both are taken before setBody(), because d.body() would then name the new body. Weak
  // references don't keep the widgets alive and read as null once these are gone.
  WeakWidget oldBody(d.body()), card(d.card());
  d.setBody(*dialogText("depois"));
  ASSERT_TRUE(test::waitForFrame(win()));
  auto texts = test::visibleTexts(win());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "depois"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "antes"), texts.end());

  // Nothing closes the dialog directly here: popping the page it was opened on ends it and resumes
  // its waiter without a value.
  stack->pop();
  EXPECT_FALSE(RESULT(result).has_value()) << "a dialog goes with the page that opened it";
  EXPECT_EQ(stack->modalCount(), 0u);
  EXPECT_TRUE(waitFor([&] { return !oldBody.get() && !card.get(); })) << "its widgets are released";
}

TEST_F(UiKit, ChoiceDialogYieldsTheChosenIndex) {
  auto chosen = awaitValue(showChoice(*stack, "Qual campanha?", {"Vendas", "Cobrança", "Pesquisa"}));
  ASSERT_TRUE(waitFor([&] { return find<Gtk::Widget>(win(), "choice.2"); }));
  // The number in the name counts from zero, so "choice.2" is the third option, "Pesquisa", and
  // the dialog yields 2.
  click(*find<Gtk::Widget>(win(), "choice.2"));
  auto index = RESULT(chosen);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*index, 2u);
}

TEST_F(UiKit, BottomSheetClosesWithAValueOrWhenDraggedDown) {
  auto* button = Gtk::make_managed<Gtk::Button>("Histórico");
  button->set_name("sheet.item");
  button->show();
  Sheet sheet = Sheet::open(*stack, {.body = button});
  // Connected after the sheet opens, since the handler needs the handle. The lambda keeps a copy
  // of it, so the handler does not depend on the local variable.
  button->signal_clicked().connect([sheet] { sheet.close(std::string("historico")); });
  auto chosen = awaitValue(sheet.resultAs<std::string>());
  ASSERT_TRUE(test::waitForFrame(win()));
  click(*find<Gtk::Button>(win(), "sheet.item"));
  EXPECT_EQ(RESULT(chosen), std::optional<std::string>("historico"));

  // A draggable sheet stays between its stops and closes when dragged down.
  auto* list = Gtk::make_managed<Gtk::Label>("Campos");
  Sheet fields = Sheet::open(*stack, {.body = list, .draggable = true});
  auto dismissed = awaitValue(fields.result());
  ASSERT_TRUE(test::waitForFrame(win()));
  // A draggable sheet opens at half height. The tolerance of 0.02 absorbs pixel rounding: for a
  // height of 800 it is 16 pixels.
  EXPECT_NEAR(fields.heightFraction(), 0.5, 0.02);
  auto* handle = find<Gtk::Widget>(win(), "sheet.handle");
  ASSERT_TRUE(handle);
  auto at = test::centreInWindow(*handle);
  ASSERT_TRUE(at);
  test::dragIn(win(), *at, {at->first, 2});  // far above the top stop
  ASSERT_TRUE(test::waitForFrame(win()));
  // The drag aimed at the window's top edge, yet the sheet stops at 0.9.
  EXPECT_NEAR(fields.heightFraction(), 0.9, 0.02);
  // The handle moved up with the sheet, so its position has to be read again before the second
  // drag.
  at = test::centreInWindow(*handle);
  // Released two pixels above the window's bottom, well under the lowest stop, so the sheet closes
  // instead of settling there.
  test::dragIn(win(), *at, {at->first, win().get_height() - 2});
  EXPECT_FALSE(RESULT(dismissed).has_value());
  EXPECT_EQ(stack->modalCount(), 0u);
}

TEST_F(UiKit, NoticeShowsOnlyOverItsPageAndGoesWithIt) {
  (void)stack->push(std::make_unique<TestPage>("history"));
  // Valid until the pop() that removes "history"; the test does not touch the reference after
  // that.
  Page& history = *stack->top();
  showNotice(history, "Telefone copiado");
  auto* label = find<Gtk::Label>(win(), "notice");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->get_text(), "Telefone copiado");

  (void)stack->push(std::make_unique<TestPage>("details"));
  // The label pointer stays good through the whole test: the notice's label is reused, hidden and
  // shown as pages change, so mapping is what tells whether the user sees it.
  EXPECT_FALSE(label->get_mapped()) << "hidden while another page is on top";
  stack->pop();
  EXPECT_TRUE(label->get_mapped()) << "back with its page";

  // No second label and no queue: the same widget simply takes the new text.
  showNotice(history, "Falha ao retornar: erro");
  EXPECT_EQ(label->get_text(), "Falha ao retornar: erro") << "a new notice replaces the current one";
  stack->pop();
  EXPECT_FALSE(stack->noticeShown());
  EXPECT_FALSE(label->get_mapped());
  // The text is cleared as well as hidden, so nothing of the old page's notice is left in the
  // shared label.
  EXPECT_EQ(label->get_text(), "");

  // A short explicit duration keeps the test quick.
  showNotice(*stack->top(), "Chamada inválida.", 50);
  EXPECT_TRUE(stack->noticeShown());
  EXPECT_TRUE(waitFor([&] { return !stack->noticeShown(); }, 2s)) << "gone after its duration";
}

// A page that asks to be shown with its content.
class WaitingPage : public TestPage {
 public:
  using TestPage::TestPage;
  // Asks the stack to hold back the page until its content is there, leaving the page below on
  // screen meanwhile.
  bool waitsForContent() const override { return true; }
  // Lets the test choose the moment at which the content counts as loaded.
  void ready() { contentReady(); }
};

// Being on top of the stack and being on screen are two things here. The test checks a page shown
// by ready(), one shown by the time limit, and one that is covered or closed while still held.
TEST_F(UiKit, APageWaitingForItsContentIsShownWithItOrAfterAMoment) {
  Page& first = *stack->top();
  auto owned = std::make_unique<WaitingPage>("waiting");
  // push() takes ownership, so the raw pointer is saved first. It may be used until the page is
  // popped.
  WaitingPage* waiting = owned.get();
  (void)stack->push(std::move(owned));
  // The stack already counts the held page as its top although "first" is still what the user
  // sees.
  EXPECT_EQ(stack->top(), waiting);
  EXPECT_TRUE(first.get_mapped()) << "what was shown stays while the content comes";
  EXPECT_FALSE(waiting->get_mapped());
  // Showing this at once would put the new page's message over the old page.
  showNotice(*waiting, "Telefone copiado");
  EXPECT_FALSE(stack->noticeShown()) << "its notice waits for it";
  waiting->ready();
  EXPECT_TRUE(waiting->get_mapped());
  EXPECT_FALSE(first.get_mapped());
  EXPECT_TRUE(stack->noticeShown());
  waiting->ready();
  EXPECT_TRUE(waiting->get_mapped()) << "ready again changes nothing";
  stack->pop();
  EXPECT_TRUE(first.get_mapped());

  // Content that does not come: the page shows without it, not at once.
  owned = std::make_unique<WaitingPage>("slow");
  WaitingPage* slow = owned.get();
  (void)stack->push(std::move(owned));
  // Checked right after the push, to prove the page was really held and the wait below is not
  // passing for a page shown immediately.
  EXPECT_FALSE(slow->get_mapped());
  EXPECT_TRUE(waitFor([&] { return slow->get_mapped(); }, 2s)) << "shown empty after a moment";
  stack->pop();

  // Whatever changes the stack shows a held page first.
  owned = std::make_unique<WaitingPage>("held");
  WaitingPage* held = owned.get();
  (void)stack->push(std::move(owned));
  (void)stack->push(std::make_unique<TestPage>("over"));
  // The held page keeps its place in the stack: first, held, over.
  EXPECT_EQ(stack->depth(), 3u);
  EXPECT_TRUE(find<Gtk::Widget>(win(), "over"));
  stack->pop();
  EXPECT_TRUE(held->get_mapped()) << "uncovered like any page";
  stack->pop();
  owned = std::make_unique<WaitingPage>("escaped");
  (void)stack->push(std::move(owned));
  // Esc acts on the held page, the logical top, even though it was not yet visible.
  stack->maybePop();
  EXPECT_EQ(stack->depth(), 1u) << "Esc closes it";
  EXPECT_TRUE(first.get_mapped());
}

// Drives a list page through overlapping, empty, failed and successful loads, answering each by
// hand. LatestLoad keeps the loading and error state, and redraw passes that on to the
// LoadStateBody.
TEST_F(UiKit, SidePageShowsOneLoadStateAndOnlyTheLatestAnswer) {
  (void)stack->push(std::make_unique<TestPage>("side"));
  Page& page = *stack->top();
  addBackBar(page, "Lista");
  auto* content = Gtk::make_managed<Gtk::Label>("conteudo");
  // The body names its own parts after the "side" prefix. The content widget is the caller's, so
  // it gets a matching name here for onScreen() to find.
  content->set_name("side.content");
  LoadStateBody* body = addLoadStateBody(page, "side", "Nada aqui.", *content);
  page.show_all_children();
  std::vector<int> shown;
  LatestLoad latest;
  // Reads the state by reference at each call, so latest and shown must stay alive until the loads
  // have finished.
  auto redraw = [&] { body->show(latest.loading, latest.error, shown.empty()); };
  // Only the widget of the current state is on screen.
  auto onScreen = [&] {
    // Joins the names of all visible parts, so two states shown together give "loading,empty" and
    // fail the comparison instead of going unnoticed.
    std::string out;
    for (const char* part : {"loading", "error", "empty", "content"})
      if (test::findByName(win(), std::string("side.") + part))
        out += std::string(out.empty() ? "" : ",") + part;
    return out;
  };
  auto apply = [&](std::vector<int> v) { shown = std::move(v); };
  // Takes a copy of the Deferred that shares its state, so the test can still resolve the original
  // and wake the load.
  auto answer = [](Deferred<std::vector<int>> d) { return awaitValue(std::move(d)); };

  Deferred<std::vector<int>> first, second, third;
  Task<void> a = latest.run(answer(first), apply, redraw);
  // Started while the first load is still pending, which makes the first answer out of date before
  // it comes.
  Task<void> b = latest.run(answer(second), apply, redraw);
  EXPECT_EQ(onScreen(), "loading");
  // The newer load answers first. An empty list must show the empty text, not the content area.
  second.resolve(std::vector<int>{});
  RESULT(b);
  EXPECT_EQ(onScreen(), "empty");
  // The overtaken load still has to finish so that its waiter ends, but its {1} must reach neither
  // the list nor the screen.
  first.resolve(std::vector<int>{1});
  RESULT(a);
  EXPECT_TRUE(shown.empty()) << "an answer overtaken by a newer load is dropped";
  EXPECT_EQ(onScreen(), "empty");

  Task<void> c = latest.run(answer(third), apply, redraw);
  // The failure ends up as text on the page; the error widget puts its own words in front of the
  // exception's message.
  third.fail(std::runtime_error("Banco fora"));
  RESULT(c);
  EXPECT_EQ(onScreen(), "error");
  EXPECT_EQ(find<Gtk::Label>(win(), "side.error")->get_text(), "Falha ao carregar: Banco fora");

  Deferred<std::vector<int>> fourth;
  // Starting again after a failure has to clear the old error, or the page would stay on it
  // despite the new list.
  Task<void> d = latest.run(answer(fourth), apply, redraw);
  fourth.resolve(std::vector<int>{4});
  RESULT(d);
  EXPECT_EQ(onScreen(), "content");
  EXPECT_EQ(shown, std::vector<int>{4});

  // The back arrow leaves the page; a notice sent on closing stays below it.
  ASSERT_TRUE(click(*test::findByName(win(), "back")));
  EXPECT_EQ(stack->top()->get_name(), "first");
  (void)stack->push(std::make_unique<TestPage>("again"));
  // The page that sends the notice is the one being closed, so the notice has to be shown on the
  // page underneath to be seen at all.
  popWithNotice(*stack->top(), true, "Salvo.");
  EXPECT_EQ(stack->top()->get_name(), "first");
  EXPECT_TRUE(stack->noticeShown());
  EXPECT_EQ(stack->noticeLabel().get_text(), "Salvo.");
}

TEST_F(UiKit, ThemeFollowsTheSeedColour) {
  installTheme();
  // The theme colour is shared by the whole process, so the test sets its starting point rather
  // than trusting what ran before, and puts the default back at the end.
  appThemeColor().set(colorForKey(std::string("Roxo QUOLT")));
  auto* label = makeText("QUOLT CALLCENTER", {"q-primary-text"});
  Gtk::Box& page = *stack->top();
  page.pack_start(*label, Gtk::PACK_SHRINK);

  auto colour = [&] {
    // GTK gives channels from 0 to 1. Rounding matters because 46 / 255 * 255 may come out just
    // below 46, and truncating would turn it into 45.
    Gdk::RGBA c = label->get_style_context()->get_color(label->get_state_flags());
    return Color{uint8_t(std::lround(c.get_red() * 255)), uint8_t(std::lround(c.get_green() * 255)),
                 uint8_t(std::lround(c.get_blue() * 255))};
  };
  Color green = colorForKey(std::string("Verde"));
  Color greenPrimary = paletteFromSeed(green).primary;
  EXPECT_EQ(colour(), paletteFromSeed(kDefaultThemeColor).primary);
  // Makes the wait below mean something: the label does not have the new colour yet.
  EXPECT_NE(colour(), greenPrimary);
  appThemeColor().set(green);
  // The style sheet text changes as soon as the seed is set, while a widget on screen reaches the
  // new colour only over some frames, so that is waited for.
  EXPECT_NE(currentThemeCss().find(greenPrimary.hex()), std::string::npos);
  EXPECT_TRUE(waitFor([&] { return colour() == greenPrimary; }, 3s))
      << "an open page re-themes (through a short transition): " << colour().hex() << " vs "
      << greenPrimary.hex();
  appThemeColor().set(kDefaultThemeColor);
}

// GTK keeps every colour a symbolic icon was ever drawn in, for the life of the
// process: an icon whose colour fades would add an entry at every frame of the
// fade (a few KiB each time the channel indicator or a button's state flips).
// So icons, on their own or inside a button, change colour in one step.
TEST_F(UiKit, SymbolicIconsChangeColourInOneStep) {
  installTheme();
  auto tones = Gtk::CssProvider::create();
  // Two flat test colours. The provider is added one step above application priority, so they win
  // over rules at that level.
  tones->load_from_data(".t-on { color: #2E7D32; } .t-off { color: #A8A8A8; }");
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), tones,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  Gtk::Box& page = *stack->top();
  auto* alone = Gtk::make_managed<Gtk::Image>();
  alone->set_from_icon_name("emblem-synchronizing-symbolic", Gtk::ICON_SIZE_BUTTON);
  auto* button = Gtk::make_managed<IconButton>("call-start-symbolic", "Ligar");
  page.pack_start(*alone, Gtk::PACK_SHRINK);
  page.pack_start(*button, Gtk::PACK_SHRINK);
  page.show_all();
  // The window must be realized before its frame clock can be asked for below.
  ASSERT_TRUE(test::waitForFrame(win()));

  auto rgba = [](Gtk::Widget& w) {
    return w.get_style_context()->get_color(w.get_state_flags()).to_string();
  };
  // Sets of distinct colours: a fade would leave one entry for each intermediate shade, a single
  // step just the two end colours.
  std::set<std::string> aloneSeen, inButtonSeen;
  auto clock = gdk_window_get_frame_clock(win().get_window()->gobj());
  // Its address is handed to the signal as user data, so the object must outlive the connection.
  std::function<void()> sample = [&] {
    aloneSeen.insert(rgba(*alone));
    inButtonSeen.insert(rgba(button->image()));
  };
  // Samples after each painted frame. The swapped form passes the user data as the first argument,
  // which lets a lambda with no captures receive the function to call.
  gulong handler = g_signal_connect_swapped(clock, "after-paint",
                                            G_CALLBACK(+[](std::function<void()>* f) { (*f)(); }), &sample);
  // Goes on, off, on, off. The first class is set before the loop runs again, so the colour the
  // icons had before the flips is not sampled and two is the exact count expected.
  for (int flip = 0; flip < 4; ++flip) {
    bool on = flip % 2 == 0;
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{alone, button}) {
      w->get_style_context()->add_class(on ? "t-on" : "t-off");
      w->get_style_context()->remove_class(on ? "t-off" : "t-on");
    }
    // The condition is never true, so this always runs the full time and lets a fade play out
    // before the next flip.
    runUntil([] { return false; }, 350ms);  // longer than any fade
  }
  // Must come before sample goes out of scope, or the next frame would call through a dangling
  // pointer.
  g_signal_handler_disconnect(clock, handler);
  // The provider applies to the whole screen, so it is removed to keep these rules out of later
  // tests.
  Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), tones);

  EXPECT_EQ(aloneSeen.size(), 2u) << "colours an icon was drawn in";
  EXPECT_EQ(inButtonSeen.size(), 2u) << "colours an icon inside a button was drawn in";
}

// Every seed gives a sheet GTK parses cleanly and readable text on its colours.
TEST_F(UiKit, EveryThemeColourGivesValidCssAndReadableContrast) {
  // Relative luminance: each byte is turned back into linear light and weighted by channel, giving
  // 0 for black and 1 for white.
  auto luminance = [](Color c) {
    auto ch = [](uint8_t v) {
      double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  };
  auto contrast = [&](Color a, Color b) {
    // Lighter over darker, so the order of the arguments does not matter. White on black gives
    // 1.05 / 0.05 = 21, and two equal colours give 1.
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  // A colour at `alpha` over another, as a 15 % tint is drawn.
  auto over = [](Color top, Color under, double alpha) {
    // Works on one channel. A 0 at alpha 0.15 over 255 gives 0.85 * 255 = 216.75, rounded to 217.
    auto mix = [&](uint8_t a, uint8_t b) {
      return static_cast<uint8_t>(std::lround(alpha * a + (1 - alpha) * b));
    };
    return Color{mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b)};
  };
  for (auto& [name, seed] : themeColors())
    for (bool dark : {false, true}) {
      // Puts the colour's name and the mode into each failure message, since the checks below are
      // the same lines for each seed.
      SCOPED_TRACE(name + (dark ? " dark" : " light"));
      Palette p = paletteFromSeed(seed, dark);
      EXPECT_EQ(p.dark, dark);
      // 4.5 to 1 is the usual accessibility minimum for text of normal size.
      EXPECT_GE(contrast(p.primary, p.onPrimary), 4.5);
      EXPECT_GE(contrast(p.primaryContainer, p.onPrimaryContainer), 4.5);
      EXPECT_GE(contrast(p.secondaryContainer, p.onSecondaryContainer), 4.5);
      EXPECT_GE(contrast(p.surface, p.onSurface), 4.5);
      EXPECT_GE(contrast(p.surfaceContainerHigh, p.onSurfaceVariant), 4.5) << "captions on a dialog";
      EXPECT_GE(contrast(p.surface, p.primary), 4.5) << "primary-coloured text on the page";
      EXPECT_GE(contrast(p.inverseSurface, p.inverseOnSurface), 4.5) << "the notice";
      EXPECT_GE(contrast(p.error, p.onError), 4.5);
      // Status text is drawn on a tint of its own colour, so the background has to be mixed first;
      // contrast against the bare surface would come out too favourable.
      for (Color status : {p.success, p.warning, p.neutral})
        EXPECT_GE(contrast(over(status, p.surface, 0.15), status), 4.5)
            << "status text on its tint " << status.hex();
      int errors = 0;
      auto provider = Gtk::CssProvider::create();
      // Connected before the sheet is loaded, because parsing happens inside load_from_data. Each
      // error is reported with GTK's own message.
      provider->signal_parsing_error().connect(
          [&](const Glib::RefPtr<const Gtk::CssSection>&, const Glib::Error& e) {
            ++errors;
            ADD_FAILURE() << e.what();
          });
      provider->load_from_data(themeCss(p));
      EXPECT_EQ(errors, 0);
    }
}

TEST_F(UiKit, PickersYieldTheChosenValuesOrNone) {
  // Opens on 7 March 2024, with 5 March as the first day allowed and 15 April as the last.
  auto date = awaitValue(pickDate(*stack, {2024, 3, 7}, {2024, 3, 5}, {2024, 4, 15}));
  ASSERT_TRUE(waitFor([&] { return find<Gtk::Button>(win(), "picker.day.12"); }));
  EXPECT_FALSE(find<Gtk::Button>(win(), "picker.day.4")->is_sensitive()) << "before the first day";
  EXPECT_EQ(find<Gtk::Label>(win(), "picker.month")->get_text(), "March 2024");
  // No day of February can be chosen, so there is nothing to go back to.
  EXPECT_FALSE(find<Gtk::Button>(win(), "picker.prev")->is_sensitive());
  click(*find<Gtk::Button>(win(), "picker.day.12"));
  // Clicking a day only marks it; the picker yields when OK is pressed.
  click(*find<Gtk::Button>(win(), "picker.ok"));
  EXPECT_EQ(RESULT(date), std::optional<CalendarDate>(CalendarDate{2024, 3, 12}));

  auto range = awaitValue(pickDateRange(*stack, {{2024, 3, 7}, {2024, 3, 7}}, {2020, 1, 1}, {2035, 1, 1}));
  ASSERT_TRUE(waitFor([&] { return find<Gtk::Button>(win(), "picker.next"); }));
  click(*find<Gtk::Button>(win(), "picker.next"));
  EXPECT_EQ(find<Gtk::Label>(win(), "picker.month")->get_text(), "April 2024");
  click(*find<Gtk::Button>(win(), "picker.day.2"));
  // The first click sets the start of the range and the second its end, replacing the initial
  // range of 7 March alone.
  click(*find<Gtk::Button>(win(), "picker.day.9"));
  test::screenshot(win(), "ui_kit_range_picker");
  click(*find<Gtk::Button>(win(), "picker.ok"));
  EXPECT_EQ(RESULT(range), std::optional<DateRange>(DateRange{{2024, 4, 2}, {2024, 4, 9}}));

  auto time = awaitValue(pickTime(*stack, {9, 30}));
  ASSERT_TRUE(waitFor([&] { return find<Gtk::SpinButton>(win(), "picker.hour"); }));
  // Only the hour is changed, so the 30 minutes given at the start must survive in the result.
  find<Gtk::SpinButton>(win(), "picker.hour")->set_value(17);
  click(*find<Gtk::Button>(win(), "picker.ok"));
  EXPECT_EQ(RESULT(time), std::optional<TimeOfDay>(TimeOfDay{17, 30}));

  auto cancelled = awaitValue(pickTime(*stack, {9, 30}));
  ASSERT_TRUE(waitFor([&] { return find<Gtk::Button>(win(), "picker.cancel"); }));
  click(*find<Gtk::Button>(win(), "picker.cancel"));
  EXPECT_FALSE(RESULT(cancelled).has_value());
}

// The logo's file has a wide transparent margin on its right: centring the
// picture as it comes would put what shows left of centre.
TEST_F(UiKit, LogoIsCentredOnWhatShows) {
  Gtk::Image* logo = makeAssetImage("quolt_logo.png", 60, "audio-headset-symbolic", 56);
  auto picture = logo->get_pixbuf();
  // A Gtk::Image that shows a named icon has no pixbuf, so this also stops the test when the
  // picture itself was not loaded.
  ASSERT_TRUE(picture);
  // column() below reads the fourth byte of each pixel as alpha, which holds only for four
  // channels.
  ASSERT_EQ(picture->get_n_channels(), 4);
  EXPECT_EQ(picture->get_height(), 60);
  auto column = [&](int x) {
    int opaque = 0;
    // Counts the pixels in column x that are not fully transparent. Rows are stepped by the
    // rowstride because they may be padded: with a rowstride of 200, the alpha of x = 2, y = 1 is
    // at 200 + 8 + 3 = 211.
    for (int y = 0; y < picture->get_height(); ++y)
      opaque += picture->get_pixels()[y * picture->get_rowstride() + x * 4 + 3] != 0;
    return opaque;
  };
  EXPECT_GT(column(0), 0) << "the first column shows something";
  EXPECT_GT(column(picture->get_width() - 1), 0) << "the last column shows something";
  // The same file at the same height but uncropped, for comparison; the width of -1 lets it follow
  // the picture's proportions.
  auto whole = Gdk::Pixbuf::create_from_file(assetPath("quolt_logo.png"), -1, 60, true);
  EXPECT_LT(picture->get_width(), whole->get_width() * 3 / 4) << "the margin is gone";
  // The image was put in no container, so nothing else would free it.
  delete logo;
}

TEST_F(UiKit, ControlsKeepTheirStateAndReachTheKeyboard) {
  int submitted = 0;
  auto* field = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Filtro",
                                                           .hint = "Filtrar por telefone...",
                                                           .onSubmit = [&] { ++submitted; },
                                                           .name = "filter"});
  auto* key = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Chave", .hidden = true, .name = "key"});
  auto* save =
      Gtk::make_managed<ActionButton>("Salvar", ButtonStyle::Filled, "document-save-symbolic", "save");
  Gtk::Box& page = *stack->top();
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{field, key, save})
    page.pack_start(*w, Gtk::PACK_SHRINK);
  page.show_all();  // as a screen might: must not reveal parts hidden by state
  ASSERT_TRUE(test::waitForFrame(win()));

  // Typing goes through the entry like a user's keys, and leaves the focus there for the Return
  // that follows.
  ASSERT_TRUE(test::type(*field->entry(), "1199"));
  EXPECT_EQ(field->text(), "1199");
  test::pressKey(win(), GDK_KEY_Return);
  EXPECT_EQ(submitted, 1);

  // On an Entry, get_visibility() tells whether the text is shown in clear, not whether the widget
  // is visible.
  EXPECT_FALSE(key->entry()->get_visibility());
  click(*find<Gtk::Button>(win(), "key.reveal"));
  EXPECT_TRUE(key->entry()->get_visibility());
  EXPECT_EQ(find<Gtk::Button>(win(), "key.reveal")->get_tooltip_text(), "Ocultar");

  save->setBusy(true);
  EXPECT_FALSE(save->is_sensitive());
  // Busy and enabled are kept apart, and the button is sensitive only when it is enabled and not
  // busy. Enabling it mid-work must not allow a second click.
  save->setEnabled(true);
  EXPECT_FALSE(save->is_sensitive()) << "stays disabled while busy";
  save->setBusy(false);
  EXPECT_TRUE(save->is_sensitive());
  save->setEnabled(false);
  EXPECT_FALSE(save->is_sensitive());
}

// A screen redraws its controls with the same values on every status; a
// screen reader attached must hear nothing of it.
TEST_F(UiKit, TheSameTooltipIconOrNameAgainIsNotAnnounced) {
  auto* button = Gtk::make_managed<IconButton>("text-x-generic-symbolic", "Script ao lado", "script");
  auto* icon = Gtk::make_managed<Gtk::Image>();
  stack->top()->pack_start(*button, Gtk::PACK_SHRINK);
  stack->top()->pack_start(*icon, Gtk::PACK_SHRINK);
  stack->top()->show_all();
  // Screen readers follow the accessible object and not the widget, so the signals are counted
  // there.
  AtkObject* buttonAcc = button->get_accessible()->gobj();
  AtkObject* iconAcc = icon->get_accessible()->gobj();
  int events = 0;
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  auto count = G_CALLBACK(+[](int* n) { ++*n; });
  for (AtkObject* acc : {buttonAcc, iconAcc}) {
    g_signal_connect_swapped(acc, "notify::accessible-name", count, &events);
    g_signal_connect_swapped(acc, "notify::accessible-description", count, &events);
  }
  // The icon name is a property of the image widget itself, so this one is connected there.
  g_signal_connect_swapped(icon->gobj(), "notify::icon-name", count, &events);
  setTooltip(*icon, "Tempo real (ECCP)");
  setIconName(*icon, "thunderbolt-symbolic", Gtk::ICON_SIZE_BUTTON);
  // The baseline comes from the icon's first tooltip and name. The button got its values in the
  // constructor, before the handlers were connected.
  const int first = events;
  EXPECT_GT(first, 0) << "the first values are announced";
  for (int i = 0; i < 3; ++i) {
    button->setTooltip("Script ao lado");
    button->setIcon("text-x-generic-symbolic");
    setTooltip(*icon, "Tempo real (ECCP)");
    setIconName(*icon, "thunderbolt-symbolic", Gtk::ICON_SIZE_BUTTON);
    setAccessibleName(*button, "Script ao lado");
  }
  EXPECT_EQ(events, first);
  button->setTooltip("Fechar script");
  // Setting the tooltip also renames the button for screen readers, so the two cannot drift apart.
  EXPECT_EQ(atk_object_get_name(buttonAcc), std::string("Fechar script"));
  EXPECT_EQ(button->get_tooltip_text(), "Fechar script");
  EXPECT_GT(events, first) << "a new text is announced";
}

// A running clock ticks every second all shift long: a tick lays out the
// clock alone; the window is laid out again only when its text gets wider.
TEST_F(UiKit, AClockTickLaysOutTheClockAlone) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* clock = Gtk::make_managed<ClockLabel>();
  auto* after = Gtk::make_managed<Gtk::Label>("depois");
  row->pack_start(*clock, Gtk::PACK_SHRINK);
  row->pack_start(*after, Gtk::PACK_SHRINK);
  stack->top()->pack_start(*row, Gtk::PACK_SHRINK);
  stack->top()->show_all();
  clock->setTime("00:00:01");
  ASSERT_TRUE(test::waitForFrame(win()));
  int rowLayouts = 0;
  // Connected after the first frame, so the layout that opened the page is not counted.
  row->signal_size_allocate().connect([&](Gtk::Allocation&) { ++rowLayouts; });
  // All have the eight characters of the first text, so the clock needs no more room than it
  // already has.
  for (const char* t : {"00:00:02", "00:00:13", "00:01:00"}) {
    clock->setTime(t);
    ASSERT_TRUE(test::waitForFrame(win()));
    EXPECT_EQ(clock->label().get_text(), t);
  }
  EXPECT_EQ(rowLayouts, 0) << "a tick lays out the clock alone";

  // Ten characters instead of eight: now the row has to be laid out again to make room.
  clock->setTime("1:00:00:00");
  ASSERT_TRUE(test::waitForFrame(win()));
  EXPECT_GT(rowLayouts, 0);
  int min = 0, natural = 0;
  clock->label().get_preferred_width(min, natural);
  EXPECT_GE(clock->label().get_allocated_width(), natural) << "the wider text is shown whole";
  // The row has no spacing, so a clock at x = 0 that wants 70 pixels must push the next label to
  // 70 or beyond.
  EXPECT_GE(after->get_allocation().get_x(), clock->get_allocation().get_x() + natural)
      << "and moves what follows it";
}

TEST_F(UiKit, AfterNextFrameRunsOnceAfterDrawingAndClipboardTakesText) {
  int runs = 0;
  afterNextFrame(*stack, [&] { ++runs; });
  EXPECT_EQ(runs, 0) << "not before the frame";
  EXPECT_TRUE(waitFor([&] { return runs == 1; }));
  // One more frame goes by to show that the action does not repeat.
  ASSERT_TRUE(test::waitForFrame(win()));
  EXPECT_EQ(runs, 1);

  // A widget destroyed before its frame: the action is dropped, the awaitable resumes.
  auto* doomed = Gtk::make_managed<Gtk::Label>("x");
  stack->top()->pack_start(*doomed);
  doomed->show();
  // Both the action and the awaitable are registered before the widget is deleted, to compare how
  // each takes the loss of its frame.
  afterNextFrame(*doomed, [&] { ++runs; });
  auto frame = awaitValue(nextFrame(*doomed));
  delete doomed;
  ASSERT_TRUE(test::waitForFrame(win()));
  // The waiting task must still finish, or a coroutine awaiting a frame would hang forever when
  // its widget goes away.
  RESULT(frame);
  EXPECT_EQ(runs, 1);

  copyToClipboard("11 98765-4321");
  // The clipboard answers through the main loop. The optional tells "no answer yet" apart from an
  // empty text.
  std::optional<std::string> pasted;
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->request_text([&](const Glib::ustring& t) { pasted = t; });
  ASSERT_TRUE(waitFor([&] { return pasted.has_value(); }));
  EXPECT_EQ(*pasted, "11 98765-4321");
}

TEST_F(UiKit, DemoPageDrawsAndItsControlsAreLabelled) {
  (void)stack->push(std::make_unique<KitDemoPage>());
  auto shot = test::screenshot(win(), "ui_kit_demo");
  ASSERT_TRUE(shot);
  auto stats = test::imageStats(shot);
  // Loose bounds that catch a blank or nearly blank page without tying the test to exact pixels.
  EXPECT_GT(stats.nonBackground, 0.05);
  EXPECT_GT(stats.colours, 20u);

  // Fields have a visible label tied to them; icon-only buttons are named.
  int fields = 0, iconButtons = 0;
  test::forEachWidget(*stack->top(), [&](Gtk::Widget& w) {
    if (dynamic_cast<Gtk::Entry*>(&w) || dynamic_cast<Gtk::TextView*>(&w) ||
        dynamic_cast<Gtk::ComboBox*>(&w) || dynamic_cast<Gtk::Switch*>(&w)) {
      // A combo box with an entry contains an Entry of its own. The label belongs to the combo
      // box, so the inner one is skipped.
      if (dynamic_cast<Gtk::Entry*>(&w) && dynamic_cast<Gtk::ComboBox*>(w.get_parent())) return;
      ++fields;
      EXPECT_FALSE(w.list_mnemonic_labels().empty()) << "unlabelled field " << w.get_name();
    }
    if (auto* b = dynamic_cast<IconButton*>(&w)) {
      ++iconButtons;
      EXPECT_FALSE(b->get_tooltip_text().empty());
      EXPECT_EQ(b->get_accessible()->get_name(), b->get_tooltip_text());
    }
  });
  // Minimum counts, because a walk that found no widgets would otherwise pass without checking
  // anything.
  EXPECT_GE(fields, 5);
  EXPECT_GE(iconButtons, 4);

  // With a sheet open, for the eye.
  auto* demo = dynamic_cast<KitDemoPage*>(stack->top());
  // The demo's coroutine opens the sheet and then waits on it, so the test goes on and looks for
  // the open modal.
  demo->spawn(demo->openSheetDemo());
  ASSERT_TRUE(waitFor([&] { return stack->modalCount() == 1; }));
  auto sheetShot = test::screenshot(win(), "ui_kit_demo_sheet");
  EXPECT_GT(test::imageStats(sheetShot).nonBackground, 0.05);
  stack->maybePop();
  // Closing the sheet resumes the demo's coroutine, which then shows this notice. That takes the
  // loop, hence the wait.
  EXPECT_TRUE(waitFor([&] { return find<Gtk::Label>(win(), "notice"); }));
  EXPECT_EQ(find<Gtk::Label>(win(), "notice")->get_text(), "Menu fechado");
}

}  // namespace
}  // namespace quolt
