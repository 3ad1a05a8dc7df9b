// The profile, records and display-currency handlers: each known word becomes its command,
// carrying the window's profile folder where it needs one; an
// unknown word and a window that is gone send nothing.
#include "desktop/workspace/profile_handlers.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "app/interfaces/worker_facade.h"
#include "testing/fake_clock.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

// A handle whose sent commands the test receives itself.
struct ProfileHarness {
  // The initializer list splits the detached pair: the handle moves into the worker cell the
  // handlers are given, while the command end stays in `detached` for `sent()` to read.
  ProfileHarness()
      : detached(make_detached_handle("/data/brackenway/profile", clock)), worker(std::move(detached.handle)) {
    // The handlers take the folder from this text, so it has to match the `folder` the first test
    // puts in its expected commands.
    model.settings().set_profile_folder_text(QStringLiteral("/data/brackenway/profile"));
  }
  // Takes one command off the queue, so a second call reports the next one or nothing. An empty
  // queue gives nullopt, which is how the tests see that a handler sent nothing.
  std::optional<WorkerCommand> sent() {
    auto received = detached.commands.try_receive();
    if (!received.value) return std::nullopt;
    return std::move(received.value->command);
  }
  // Members are initialized in this order: `clock` has to exist before `detached` is made with it,
  // and `detached` before its handle is moved into `worker`.
  testing::FakeClock clock;
  DetachedHandle detached;
  WorkerCell worker;
  WindowModel model;
};

TEST(ProfileHandlers, WordsBecomeTheirCommands) {
  const std::filesystem::path folder("/data/brackenway/profile");
  struct Case {
    const char* word;
    WorkerCommand expected;
  };
  const Case cases[] = {
      {"open", OpenProfile{folder}},
      {"create", CreateProfile{folder}},
      {"recover-init", RecoverInitialization{folder}},
      {"recover-keys", RecoverCredentialSelection{folder}},
      {"close", CloseProfile{}},
      {"refresh", RefreshProfile{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // A new harness for each word, so no queued command or busy flag is carried into the next
    // case.
    ProfileHarness h;
    handle_profile_action(QPointer<WindowModel>(&h.model), h.worker, QString::fromLatin1(c.word));
    const auto sent = h.sent();
    ASSERT_TRUE(sent.has_value());
    // The index tells which command was sent but not what it carries; the folder is compared
    // separately below.
    EXPECT_EQ(sent->index(), c.expected.index());
    // `get_if` gives null for another alternative, so this comparison runs just for the word that
    // opens a profile.
    if (const auto* open = std::get_if<OpenProfile>(&*sent)) {
      EXPECT_EQ(open->profile_folder, folder);
    }
    if (const auto* create = std::get_if<CreateProfile>(&*sent)) {
      EXPECT_EQ(create->profile_folder, folder);
    }
  }
}

TEST(ProfileHandlers, RecordsWordsChooseTheHistorySection) {
  // The plain refresh asks for section 0, and the three "more" words ask for sections 1 to 3.
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"refresh", 0}, {"more-price", 1}, {"more-automation", 2}, {"more-activity", 3}};
  for (const auto& [word, section] : cases) {
    SCOPED_TRACE(word);
    ProfileHarness h;
    handle_records_action(QPointer<WindowModel>(&h.model), h.worker, QString::fromLatin1(word));
    const auto sent = h.sent();
    ASSERT_TRUE(sent.has_value());
    // Stops the test on another command, because `std::get` below would throw on it.
    ASSERT_TRUE(std::holds_alternative<LoadHistory>(*sent));
    EXPECT_EQ(std::get<LoadHistory>(*sent).section, section);
  }
}

TEST(ProfileHandlers, UnknownWordsAndAGoneWindowSendNothing) {
  ProfileHarness h;
  // A capital letter makes the word unknown: the match is case-sensitive.
  handle_profile_action(QPointer<WindowModel>(&h.model), h.worker, QStringLiteral("Open"));
  // A bare "more" is the start of three known words, so a match by prefix would show up here.
  handle_records_action(QPointer<WindowModel>(&h.model), h.worker, QStringLiteral("more"));
  // The word is a known one, so the null window alone accounts for the silence.
  handle_profile_action(QPointer<WindowModel>(), h.worker, QStringLiteral("open"));
  // One look at the queue covers the three calls above, since a command from whichever of them
  // would be waiting here.
  EXPECT_FALSE(h.sent().has_value());
  EXPECT_FALSE(h.model.shell().worker_busy());
}

TEST(ProfileHandlers, DisplayCurrencyNeedsAnOpenProfileAndAKnownCode) {
  // The last three codes must be refused: one in lower case, one that is no display currency here,
  // and one that merely begins with a known code.
  const std::pair<const char*, std::optional<DisplayCurrencyChoice>> cases[] = {{"USD", DisplayCurrencyChoice::USD},
                                                                                {"EUR", DisplayCurrencyChoice::EUR},
                                                                                {"GBP", DisplayCurrencyChoice::GBP},
                                                                                {"usd", std::nullopt},
                                                                                {"BTC", std::nullopt},
                                                                                {"GBPX", std::nullopt}};
  for (const auto& [code, currency] : cases) {
    SCOPED_TRACE(code);
    ProfileHarness h;
    handle_display_currency_changed(QPointer<WindowModel>(&h.model), h.worker, QString::fromLatin1(code));
    EXPECT_FALSE(h.sent().has_value()) << "no profile is open yet";
    {
      // The inner block ends the borrow before the handler is called again with the same worker
      // cell.
      auto borrow = h.worker.borrow();
      auto* handle = static_cast<DetachedWorker*>(borrow.worker());
      ASSERT_NE(handle, nullptr);
      // A generation other than the initial one makes the profile count as open. The value 7 is
      // arbitrary, and the command must carry it back.
      handle->held_snapshot().profile_generation = 7;
    }
    handle_display_currency_changed(QPointer<WindowModel>(&h.model), h.worker, QString::fromLatin1(code));
    const auto sent = h.sent();
    ASSERT_EQ(sent.has_value(), currency.has_value());
    // An unknown code ends here, as there is no command or currency to dereference below.
    if (!currency) continue;
    ASSERT_TRUE(std::holds_alternative<SetDisplayCurrency>(*sent));
    EXPECT_EQ(std::get<SetDisplayCurrency>(*sent).profile_generation, 7u);
    EXPECT_EQ(std::get<SetDisplayCurrency>(*sent).currency, *currency);
  }
}

}  // namespace
}  // namespace bw
