// The handlers of the window's callbacks beyond the profile ones: what each
// word or field turns into, the refusal sentences, and the cases where a
// handler must send nothing at all.
#include "desktop/workspace/window_handlers.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QString>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "app/interfaces/credential_rule.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/workspace/account_handlers.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/workspace/market_currency.h"
#include "desktop/workspace/migration_handler.h"
#include "desktop/workspace/pricing_handlers.h"
#include "desktop/workspace/profile_handlers.h"
#include "desktop/workspace/rig_selection_handler.h"
#include "profile/controller/controller_tables.h"
#include "testing/fake_clock.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

// Lets a test call a handler directly and then read what it sent. The workspace owns the detached
// worker, while the receiving end of the command queue stays in the harness. No command is carried
// out here: a test plays the worker's part by editing the held snapshot and the in-flight mark. A
// sent command therefore counts as running until the test resets that mark, which is why most
// cases build a fresh harness.
struct WindowHarness {
  // Only the handle moves into the workspace. The rest of detached stays behind, so sent() can
  // still read the command queue after the move.
  WindowHarness() : detached(make_detached_handle("/data/brackenway/profile", clock)) {
    workspace.worker.put(std::move(detached.handle));
  }
  QPointer<WindowModel> window() { return QPointer<WindowModel>(&model); }
  // The cast is unchecked and holds because the constructor put a detached worker into this
  // workspace. A null worker aborts, since there would be nothing to return a reference to. The
  // borrow ends with its statement, so the reference depends on the worker staying in the
  // workspace.
  DetachedWorker& handle() {
    auto* handle = static_cast<DetachedWorker*>(workspace.worker.borrow().worker());
    if (handle == nullptr) std::abort();
    return *handle;
  }
  // A profile counts as open once the snapshot carries a generation. The handlers copy that number
  // into their commands as profile_generation, so each test picks its own value and looks for it
  // again. A test that skips this call exercises the case without a profile.
  void open_profile(std::uint64_t generation) { handle().held_snapshot().profile_generation = generation; }
  // Takes at most one command off the queue without waiting, which is enough because the handlers
  // queue theirs before they return. Reading is destructive: a second call sees the next command,
  // or nullopt when the queue is empty.
  std::optional<WorkerCommand> sent() {
    auto received = detached.commands.try_receive();
    if (!received.value) return std::nullopt;
    return std::move(received.value->command);
  }
  // Nullopt means either an empty queue or a command of another kind, and that other command is
  // dropped by the read. To show that nothing at all was sent, use sent() instead.
  template <class T>
  std::optional<T> sent_as() {
    auto command = sent();
    if (!command || !std::holds_alternative<T>(*command)) return std::nullopt;
    return std::get<T>(std::move(*command));
  }
  // Account commands are nested, a variant inside the Account command, so both layers have to
  // match. A different account command gives nullopt and is consumed as well.
  template <class T>
  std::optional<T> sent_account() {
    auto account = sent_as<Account>();
    if (!account || !std::holds_alternative<T>(account->command)) return std::nullopt;
    return std::get<T>(account->command);
  }
  // The same two-layer unwrapping for the commands carried inside PricingControl.
  template <class T>
  std::optional<T> sent_pricing() {
    auto pricing = sent_as<PricingControl>();
    if (!pricing || !std::holds_alternative<T>(pricing->command)) return std::nullopt;
    return std::get<T>(pricing->command);
  }

  // The order of these members matters. They are constructed from top to bottom, and the
  // initializer of detached is given the clock, so the clock has to exist first. Destruction runs
  // the other way, so the clock also outlives the handle moved into the workspace.
  testing::FakeClock clock;
  DetachedHandle detached;
  Workspace workspace;
  WindowModel model;
};

// A generation is sent only if its whole text parses; otherwise the press sends nothing, rather
// than a command with a zero or cut-off number. No profile is opened here, so these actions do not
// depend on one.
TEST(RigControlHandler, TheGenerationIsAnExactDecimalIdentifier) {
  // The accepted form is an optional plus sign and decimal digits that fit 64 unsigned bits.
  // 18446744073709551615 is the largest such value and passes; one more is refused instead of
  // wrapping to 0. Spaces are not trimmed, so " 42" fails although "42" passes.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"18446744073709551615", 18446744073709551615u},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"4 2", std::nullopt},
      {"42a", std::nullopt},
      {" 42", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, generation] : cases) {
    SCOPED_TRACE(text);
    WindowHarness h;
    handle_rig_control_action(h.window(), h.workspace.worker, QStringLiteral("renew"), QStringLiteral(" 12345 "),
                              QString::fromLatin1(text));
    const auto sent = h.sent_account<account_command::ControllerAction>();
    ASSERT_EQ(sent.has_value(), generation.has_value());
    if (!sent) continue;
    EXPECT_EQ(sent->controller_generation, *generation);
    // The three words map to numbers: acquire is 0, renew is 1 and stop is 2. The next test covers
    // the other two.
    EXPECT_EQ(sent->action, 1);
    EXPECT_EQ(sent->rig_id, " 12345 ") << "the rig text goes to the worker unchanged";
  }
}

// Words are matched exactly, including case: "stop" is sent and "Stop" is not. Renew, the third
// valid word, is covered by the test above.
TEST(RigControlHandler, OnlyTheThreeWordsAct) {
  for (const char* word : {"acquire", "stop", "Stop", "release"}) {
    SCOPED_TRACE(word);
    WindowHarness h;
    handle_rig_control_action(h.window(), h.workspace.worker, QString::fromLatin1(word), QStringLiteral("7"),
                              QStringLiteral("3"));
    const auto sent = h.sent_account<account_command::ControllerAction>();
    const std::string w = word;
    ASSERT_EQ(sent.has_value(), w == "acquire" || w == "stop");
    if (sent) {
      EXPECT_EQ(sent->action, w == "acquire" ? 0 : 2);
    }
  }
}

// The key varies while the secret stays good, which shows the two fields being treated
// differently. The key field is emptied in every case, but the secret field is emptied only when
// the pair is accepted, so after a refusal the owner retypes just the wrong text.
TEST(ApiCredentialHandler, TrimsChecksAndTakesEveryTextButARefusedPairsGoodOne) {
  const QString good = QStringLiteral("abcdefghijklmnop");  // 16 bytes
  struct Case {
    QString key;
    bool accepted;
  };
  // Length is judged after trimming and runs from 16 to 256. The first key has 19 characters as
  // typed and exactly 16 once trimmed. The keys of 15 and 257 fall just outside the limits. The
  // keys with an inner space and with an accented letter are long enough and fail on their
  // characters.
  const Case cases[] = {
      {QStringLiteral("  abcdefghijklmnop\t"), true},
      {QStringLiteral("abcdefghijklmno"), false},  // 15 bytes
      {QStringLiteral("abcdefgh ijklmnop"), false},
      {QStringLiteral("abcdefghijklmnop\u00e9"), false},
      {QString(257, QLatin1Char('k')), false},
      {QString(256, QLatin1Char('k')), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.toStdString());
    WindowHarness h;
    h.open_profile(9);
    // Both marks start as entered, so a cleared mark afterwards can only be the handler's doing.
    h.model.settings().set_api_key_entered(true);
    h.model.settings().set_api_secret_entered(true);
    handle_save_api_credentials(h.window(), h.workspace.worker, c.key, good);
    EXPECT_FALSE(h.model.settings().api_key_entered()) << "taken: the window wipes and empties the field";
    // A refused pair leaves the good secret in its field.
    EXPECT_EQ(h.model.settings().api_secret_entered(), !c.accepted);
    const auto sent = h.sent_as<SaveCredentials>();
    ASSERT_EQ(sent.has_value(), c.accepted);
    if (sent) {
      EXPECT_EQ(sent->api_key.view(), c.key.trimmed().toStdString());
      EXPECT_EQ(sent->api_secret.view(), good.toStdString());
      EXPECT_EQ(sent->profile_generation, 9u);
    } else {
      const std::string status = h.model.shell().status_text().toStdString();
      // Searching backwards from position 0 can only match at the very start, so this checks that
      // the status begins with the refusal text.
      EXPECT_EQ(status.rfind(kApiFieldsRefusedText, 0), 0u) << status;
      EXPECT_NE(status.find("The API key "), std::string::npos) << status;
      EXPECT_NE(status.find("The API secret was kept; type the API key again."), std::string::npos) << status;
      // Both searches return the first match. They are equal only if the first sentence about the
      // secret is the one saying it was kept; an earlier complaint about the secret would give the
      // left side a smaller position.
      EXPECT_EQ(status.find("The API secret "), status.find("The API secret was kept")) << "only the key is wrong";
    }
  }
}

// What an owner pastes from a web page or a password manager: the saved
// pair is exactly what the credential rule makes of the two texts. The
// separator controls U+001C to U+001F around a text are trimmed with the
// white space; inside a text they, a space or a tab refuse that field.
TEST(ApiCredentialHandler, APastedPairReachesTheWorkerAsTheCredentialRuleNormalizesIt) {
  // The key has exactly 16 characters, the shortest length allowed. Dropping its first one
  // therefore gives the 15-character case below, and a rule that trimmed one character too many
  // would turn the accepted cases into refusals.
  const std::string key = "KEYabcdefgh01234";
  const std::string secret = "SECRETabcdefgh01234";
  struct Case {
    const char* name;
    std::string key, secret;
    bool accepted;
    const char* says;  // for a refusal: the sentence about the refused field
  };
  // Accepted rows have junk only around the text, and refused rows have it inside or have too
  // little left. The bell shows that not every control character is trimmed at the ends. The
  // literal with the inner separator is split in two because a hex escape takes every hex digit
  // that follows, so the "ef" after \x1f would otherwise become part of it.
  const Case cases[] = {
      {"spaces and tabs around", "  " + key + "\t", "\t" + secret + "   ", true, ""},
      {"line breaks around", "\r\n" + key + "\n", secret + "\r\n", true, ""},
      {"each separator control around", "\x1c" + key + "\x1d", "\x1e" + secret + "\x1f", true, ""},
      {"separators mixed with spaces", " \x1f\t" + key + "\x1c ", "\x1d \x1e" + secret + " \x1f", true, ""},
      {"no-break and ideographic spaces", "\u00a0" + key + "\u3000", "\u2003" + secret + "\u00a0", true, ""},
      {"an inner space", "KEYabcdefgh 01234", secret, false, "The API key holds a space"},
      {"an inner tab", key, "SECRETabc\tdefgh01234", false, "The API secret holds a character outside ! to ~"},
      {"an inner separator control", "KEYabcd\x1f" "efgh01234", secret, false,
       "The API key holds a character outside ! to ~"},
      {"a bell before the key", "\x07" + key, secret, false, "The API key holds a character outside ! to ~"},
      {"only separators", key, "\x1c\x1d\x1e\x1f", false, "The API secret is empty."},
      {"fifteen characters once trimmed", "\x1f" + key.substr(1) + "\x1c", secret, false,
       "The API key has 15 characters; it needs at least 16."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowHarness h;
    h.open_profile(3);
    handle_save_api_credentials(h.window(), h.workspace.worker, QString::fromStdString(c.key),
                                QString::fromStdString(c.secret));
    // The rule gets the same raw texts as the handler. Table, rule and handler must therefore
    // agree, and the first assertion tells a wrong table row from a handler that departs from the
    // rule.
    const auto rule = normalized_credential_pair(c.key, c.secret);
    ASSERT_EQ(rule.has_value(), c.accepted) << "the case states the rule";
    const auto sent = h.sent_as<SaveCredentials>();
    ASSERT_EQ(sent.has_value(), c.accepted) << h.model.shell().status_text().toStdString();
    if (sent) {
      EXPECT_EQ(sent->api_key.view(), key);
      EXPECT_EQ(sent->api_secret.view(), secret);
      EXPECT_EQ(sent->api_key.view(), rule->api_key.view());
      EXPECT_EQ(sent->api_secret.view(), rule->api_secret.view());
    } else {
      const std::string status = h.model.shell().status_text().toStdString();
      EXPECT_NE(status.find(c.says), std::string::npos) << status;
    }
  }
}

// The secret "short" would be refused for its length, yet the status line does not change. That
// pins the order: the open profile is checked before the texts are judged and before either field
// is taken.
TEST(ApiCredentialHandler, WithoutAnOpenProfileTheFieldsKeepTheirText) {
  WindowHarness h;
  h.model.settings().set_api_key_entered(true);
  h.model.settings().set_api_secret_entered(true);
  const QString status = h.model.shell().status_text();
  handle_save_api_credentials(h.window(), h.workspace.worker, QStringLiteral("abcdefghijklmnop"),
                              QStringLiteral("short"));
  EXPECT_TRUE(h.model.settings().api_key_entered());
  EXPECT_TRUE(h.model.settings().api_secret_entered());
  EXPECT_EQ(h.model.shell().status_text(), status);
  EXPECT_FALSE(h.sent().has_value());
}

// The handler checks only for the profile. The hours "x", the empty minutes and the leading space
// in the rig text all travel as typed, so judging them is left to the receiver of the command.
// Without a profile, preparing and cancelling each have their own sentence.
TEST(AccountHandlers, ExtensionReviewsNeedAnOpenProfileAndPassTheirTextsUnchanged) {
  WindowHarness h;
  handle_prepare_extension_review(h.window(), h.workspace.worker, QStringLiteral("7"), QStringLiteral("1"),
                                  QStringLiteral("30"));
  EXPECT_EQ(h.model.shell().status_text(), QString::fromUtf8(kOpenBeforeReviewText));
  handle_cancel_extension_review(h.window(), h.workspace.worker, QStringLiteral("r-1"));
  EXPECT_EQ(h.model.shell().status_text(), QString::fromUtf8(kOpenBeforeCancelReviewText));
  EXPECT_FALSE(h.sent().has_value());

  h.open_profile(4);
  handle_prepare_extension_review(h.window(), h.workspace.worker, QStringLiteral(" 7"), QStringLiteral("x"),
                                  QStringLiteral(""));
  const auto review = h.sent_as<ReviewRentalExtension>();
  ASSERT_TRUE(review.has_value());
  EXPECT_EQ(review->rig, " 7");
  EXPECT_EQ(review->hours, "x");
  EXPECT_EQ(review->minutes, "");
  EXPECT_EQ(review->profile_generation, 4u);
}

// The removal sends exactly what the confirmation named, from the last
// snapshot, and nothing without an open profile or anything to remove.
TEST(ProfileHandlers, RemoveOldPriceHistorySendsTheConfirmedSegments) {
  WindowHarness h;
  handle_remove_old_price_history(h.window(), h.workspace.worker);
  EXPECT_FALSE(h.sent().has_value()) << "no profile";
  h.open_profile(5);
  h.handle().held_snapshot().archive_space = ArchiveSpaceView{1000, 1, 500, 9000};
  handle_remove_old_price_history(h.window(), h.workspace.worker);
  EXPECT_FALSE(h.sent().has_value()) << "only the newest segment";
  // The last value, 4, is the segment the confirmation names, and it comes back as the command's
  // through. The earlier view stops after four values, so its remaining members keep their
  // defaults and there is nothing to remove.
  h.handle().held_snapshot().archive_space = ArchiveSpaceView{1000, 3, 1500, 9000, 2, 1000, 4};
  handle_remove_old_price_history(h.window(), h.workspace.worker);
  const auto sent = h.sent_as<RemoveOldPriceHistory>();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->profile_generation, 5u);
  EXPECT_EQ(sent->through, 4u);
}

// Restore and set aside act on the first faulted file the last snapshot
// named, with the owner's folder text unchanged; nothing without a fault
// or with a blank folder.
TEST(ProfileHandlers, SealedHistoryFaultIsRestoredOrSetAside) {
  WindowHarness h;
  h.open_profile(6);
  h.handle().held_snapshot().archive_space = ArchiveSpaceView{1000, 3, 1500, 9000};
  handle_resolve_sealed_history(h.window(), h.workspace.worker, QStringLiteral("/media/backup"));
  EXPECT_FALSE(h.sent().has_value()) << "no fault";
  // Two faults are listed, but the command below names segment 2 alone; one press resolves one
  // file.
  h.handle().held_snapshot().archive_space->history_faults = {{2, "missing"}, {3, "damaged"}};
  // A blank folder has to be refused, not read as no folder: leaving the folder out is the
  // separate choice to set the file aside, so a stray space must not trigger it.
  handle_resolve_sealed_history(h.window(), h.workspace.worker, QStringLiteral("  "));
  EXPECT_FALSE(h.sent().has_value()) << "a blank folder";
  handle_resolve_sealed_history(h.window(), h.workspace.worker, QStringLiteral("/media/backup"));
  auto sent = h.sent_as<ResolveSealedHistoryFile>();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->profile_generation, 6u);
  EXPECT_EQ(sent->segment, 2u);
  EXPECT_EQ(sent->backup_folder, std::optional<std::filesystem::path>("/media/backup"));
  // No folder: set aside (a fresh window, as one command runs at a time).
  WindowHarness g;
  g.open_profile(7);
  g.handle().held_snapshot().archive_space = ArchiveSpaceView{1000, 3, 1500, 9000};
  g.handle().held_snapshot().archive_space->history_faults = {{3, "damaged"}};
  handle_resolve_sealed_history(g.window(), g.workspace.worker, std::nullopt);
  sent = g.sent_as<ResolveSealedHistoryFile>();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->segment, 3u);
  EXPECT_EQ(sent->backup_folder, std::nullopt);
}

// The older database is accepted for the count and at the generation the
// last snapshot showed; nothing without an open profile or an offer.
TEST(ProfileHandlers, AnOlderDatabaseIsAcceptedForWhatSettingsShowed) {
  WindowHarness h;
  handle_accept_older_database(h.window(), h.workspace.worker);
  EXPECT_FALSE(h.sent().has_value()) << "no profile";
  h.open_profile(8);
  handle_accept_older_database(h.window(), h.workspace.worker);
  EXPECT_FALSE(h.sent().has_value()) << "nothing older";
  // The final 2 is the count of sent changes the older file lacks. It returns in the command as
  // missing_changes, so the acceptance is tied to the number that was shown.
  h.handle().held_snapshot().older_database =
      OlderDatabaseOffer{"customer.sqlite3 is older", "Use this database; 2 sent changes stay out of History", 2};
  handle_accept_older_database(h.window(), h.workspace.worker);
  const auto sent = h.sent_as<AcceptOlderDatabase>();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->profile_generation, 8u);
  EXPECT_EQ(sent->missing_changes, 2u);
}

TEST(AccountHandlers, PublicConnectionsFromNoneToEight) {
  // The outer optional says whether a command is sent, the inner one what it carries. Zero is a
  // valid choice, sent with an empty value, while 9 and -1 send nothing. Writing plain nullopt for
  // the zero row would turn it into a refusal.
  const std::pair<int, std::optional<std::optional<std::uint8_t>>> cases[] = {
      {0, std::optional<std::uint8_t>()}, {1, std::optional<std::uint8_t>(1)}, {8, std::optional<std::uint8_t>(8)},
      {9, std::nullopt}, {-1, std::nullopt}};
  for (const auto& [count, expected] : cases) {
    SCOPED_TRACE(count);
    WindowHarness h;
    h.open_profile(2);
    handle_public_connections_chosen(h.window(), h.workspace.worker, count);
    const auto sent = h.sent_as<SetPublicConnections>();
    ASSERT_EQ(sent.has_value(), expected.has_value());
    if (sent) {
      EXPECT_EQ(sent->connections, *expected);
    }
  }
}

// The consent is used up by the action it allows, so another refresh needs a new confirmation. A
// press that is refused for want of a profile leaves it standing.
TEST(AccountHandlers, ObservationClearsTheConsentAndSendsTheSelectedRigs) {
  WindowHarness h;
  h.model.preparation().set_rig_consent_confirmed(true);
  handle_observation_action(h.window(), h.workspace, QStringLiteral("refresh-observation"));
  EXPECT_TRUE(h.model.preparation().rig_consent_confirmed()) << "nothing happens without an open profile";
  EXPECT_FALSE(h.sent().has_value());

  h.open_profile(3);
  h.workspace.rig_selection.rig_ids = {"200", "31"};
  handle_observation_action(h.window(), h.workspace, QStringLiteral("refresh-observation"));
  EXPECT_FALSE(h.model.preparation().rig_consent_confirmed());
  const auto sent = h.sent_account<account_command::RefreshObservation>();
  ASSERT_TRUE(sent.has_value());
  // The selection is a set of strings, so the rigs come out in text order: "200" sorts before "31"
  // because '2' is less than '3'.
  EXPECT_EQ(sent->rig_ids, (std::vector<std::string>{"200", "31"}));
}

// A press while another command runs is refused before the handler takes
// anything from the window: the typed keys, the consent, the selection
// and the approval stay as the owner left them, the wait sentence shows
// beside the running command's progress, and nothing is sent.
TEST(WindowHandlers, APressWhileACommandRunsIsRefusedBeforeItTakesAnything) {
  struct Case {
    const char* name;
    std::function<void(WindowHarness&)> press;
    std::function<bool(WindowHarness&)> kept;
  };
  const Case cases[] = {
      {"save keys",
       [](WindowHarness& h) {
         handle_save_api_credentials(h.window(), h.workspace.worker, QStringLiteral("abcdefghijklmnop"),
                                     QStringLiteral("qrstuvwxyzabcdef"));
       },
       [](WindowHarness& h) {
         return h.model.settings().api_key_entered() && h.model.settings().api_secret_entered();
       }},
      {"refresh the selected rigs",
       [](WindowHarness& h) {
         handle_observation_action(h.window(), h.workspace, QStringLiteral("refresh-observation"));
       },
       [](WindowHarness& h) { return h.model.preparation().rig_consent_confirmed(); }},
      {"clear the selection",
       [](WindowHarness& h) {
         handle_rig_selection_action(h.window(), h.workspace, QStringLiteral("clear"), QString(), false);
       },
       [](WindowHarness& h) { return h.workspace.rig_selection.rig_ids == std::set<std::string>{"7"}; }},
      {"copy the earlier profile",
       [](WindowHarness& h) {
         handle_migration_action(h.window(), h.workspace.worker, true, QStringLiteral("migrate"));
       },
       [](WindowHarness& h) { return h.model.settings().import_copy_approved(); }},
      {"refresh for Review",
       [](WindowHarness& h) {
         handle_automatic_pricing_action(h.window(), h.workspace, QStringLiteral("refresh-review"));
       },
       [](WindowHarness& h) { return h.model.preparation().pricing_flow_state() == QStringLiteral("idle"); }},
  };
  for (const Case& c : cases) {
    // Everything the five presses could need is prepared for each of them: an open profile,
    // entered keys, consent, approval and a selection. The running command is then the one reason
    // left to refuse. The pricing flow state is not set, so the last case relies on a new model
    // starting as "idle".
    WindowHarness h;
    h.open_profile(3);
    h.handle().held_in_flight() = 3;
    h.model.settings().set_api_key_entered(true);
    h.model.settings().set_api_secret_entered(true);
    h.model.preparation().set_rig_consent_confirmed(true);
    h.model.settings().set_import_copy_approved(true);
    h.workspace.rig_selection.rig_ids = {"7"};
    c.press(h);
    EXPECT_TRUE(c.kept(h)) << c.name;
    EXPECT_EQ(h.model.shell().busy_refusal_text().toStdString(), kWaitForOperationText) << c.name;
    EXPECT_EQ(h.model.shell().status_text().toStdString(), kWaitForOperationText) << c.name;
    EXPECT_FALSE(h.sent().has_value()) << c.name;
  }
}

// The handler goes by the model's availability flag and not by an open profile, which this test
// never sets. The refresh travels as a command of its own, not inside Account.
TEST(AccountHandlers, RefreshNeedsTheRefreshToBeAllowed) {
  WindowHarness h;
  h.model.rigs().set_rig_refresh_available(false);
  handle_refresh_owned_rigs(h.window(), h.workspace.worker);
  EXPECT_FALSE(h.sent().has_value());
  h.model.rigs().set_rig_refresh_available(true);
  handle_refresh_owned_rigs(h.window(), h.workspace.worker);
  EXPECT_TRUE(h.sent_as<RefreshProfile>().has_value());
}

TEST(AccountHandlers, SignInNeedsAnOpenProfileAndReachesTheWorkerThroughItsCallback) {
  WindowHarness h;
  WindowHandlerSettings settings;
  install_window_handlers(h.model, h.workspace, settings);
  // Calls the model's callback as the window would, so this also covers the wiring done by
  // install_window_handlers. The same callback is silent first and sends after the profile opens,
  // so the profile is looked up at each press and not at installation.
  h.model.settings().sign_in();
  EXPECT_FALSE(h.sent().has_value());
  h.open_profile(3);
  h.model.settings().sign_in();
  EXPECT_TRUE(h.sent_account<account_command::SignIn>().has_value());
}

TEST(PricingHandler, WithoutAProfileItRefusesAndBlocksASave) {
  WindowHarness h;
  // A save is in progress as far as the page knows. The refusal has to move the flow to "blocked",
  // or the page would go on showing a save that nobody is carrying out.
  h.model.preparation().set_pricing_flow_state(QStringLiteral("saving"));
  handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("review"));
  EXPECT_EQ(h.model.shell().status_text(), QString::fromUtf8(kOpenBeforePricingText));
  EXPECT_EQ(h.model.preparation().pricing_flow_state(), QStringLiteral("blocked"));
  EXPECT_FALSE(h.sent().has_value());
}

// The three parts use separate harnesses because a command sent in one would count as still
// running in the next.
TEST(PricingHandler, ReviewApplyTurnOnAndStop) {
  {
    WindowHarness h;
    h.open_profile(5);
    handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("apply"));
    EXPECT_FALSE(h.sent().has_value()) << "no signed target yet";
    h.model.pricing().set_review_reference_text(QStringLiteral("rec-1"));
    handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("apply"));
    const auto apply = h.sent_pricing<ApplyReviewedPrice>();
    ASSERT_TRUE(apply.has_value());
    EXPECT_EQ(apply->recommendation_id, "rec-1");
    EXPECT_EQ(apply->profile_generation, 5u);
  }
  {
    WindowHarness h;
    h.open_profile(5);
    h.model.preparation().set_pricing_flow_state(QStringLiteral("turning-on"));
    // "x1" is not a number, so there is no revision to turn on. The flow leaves "turning-on" for
    // "blocked" and nothing is sent. The stop case below sets the same text to show that stopping
    // ignores it.
    h.model.pricing().set_pricing_revision_text(QStringLiteral("x1"));
    handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("turn-on"));
    EXPECT_EQ(h.model.preparation().pricing_flow_state(), QStringLiteral("blocked"));
    EXPECT_FALSE(h.sent().has_value());
  }
  {
    // Stop goes to the worker at once, whatever it is running and whatever
    // revision the page shows: no command waits in the queue.
    WindowHarness h;
    h.open_profile(5);
    h.handle().held_in_flight() = 3;
    h.model.pricing().set_pricing_revision_text(QStringLiteral("x1"));
    handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("stop"));
    EXPECT_FALSE(h.sent().has_value());
    EXPECT_TRUE(h.handle().automatic_stop_raised());
    EXPECT_EQ(h.model.shell().status_text(), QString::fromUtf8(kStopRequestedText));
  }
}

// Amounts are rewritten into one plain decimal form before they are sent, and one bad field holds
// back the whole form. The refusal sends nothing, so the same harness can be used again for the
// corrected save.
TEST(PricingHandler, EconomicsAreSentCanonicalOrRefused) {
  WindowHarness h;
  h.open_profile(6);
  // The empty entry before the semicolon is skipped, so the first rig is 42, the one the saved
  // economics are filed under.
  h.model.policy().set_policy_rig_ids(QStringLiteral("; 42, 43"));
  // Spaces, the dollar sign, the leading zero and the trailing zero are all dropped, giving
  // "850.5" in the command below.
  h.model.policy().set_economics_power_watts(QStringLiteral(" $0850.50 "));
  h.model.policy().set_economics_fee_fraction(QStringLiteral("1e3"));
  h.model.preparation().set_pricing_flow_state(QStringLiteral("saving"));
  handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("save-economics"));
  // The economics form answers in its own words and marks the field.
  EXPECT_EQ(h.model.shell().status_text(),
            QStringLiteral("Owner economics were not saved: Fee fraction must be a fraction of 0 or more and below 1, "
                           "such as 0.03."));
  EXPECT_EQ(h.model.policy().economics_marked_field(), QStringLiteral("economics_fee_fraction"));
  EXPECT_EQ(h.model.preparation().pricing_flow_state(), QStringLiteral("blocked"));
  EXPECT_FALSE(h.sent().has_value());

  // A missing leading zero is filled in and the trailing one removed, so ".030" is sent as "0.03".
  h.model.policy().set_economics_fee_fraction(QStringLiteral(".030"));
  handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("save-economics"));
  const auto saved = h.sent_pricing<SaveEconomics>();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->economics.power_watts, "850.5");
  EXPECT_EQ(saved->economics.fee_fraction, "0.03");
  EXPECT_EQ(saved->economics.revision, "owner-usd-economics-v1");
  EXPECT_EQ(saved->rig_id, "42") << "the first rig of the policy form";

  WindowHarness bad_rigs;
  bad_rigs.open_profile(6);
  // One malformed entry spoils the list: "07" has a leading zero, so the form is refused although
  // 42, the rig that would be used, is fine.
  bad_rigs.model.policy().set_policy_rig_ids(QStringLiteral("42, 07"));
  handle_pricing_controls_action(bad_rigs.window(), bad_rigs.workspace, QStringLiteral("save-economics"));
  EXPECT_EQ(bad_rigs.model.shell().status_text(), QString::fromUtf8(kEconomicsRigMissingText));
  EXPECT_FALSE(bad_rigs.sent().has_value());
}

TEST(MigrationHandler, CopyImportTakesTheApprovalOnce) {
  WindowHarness h;
  h.model.settings().set_import_copy_approved(true);
  // The true flag selects the copy import and outweighs the word: "recover" here sends
  // ImportProfileCopy, while the next test passes false with the same word and gets
  // RecoverMigration. The approval is read before it is cleared, so the command carries true while
  // the page already shows false.
  handle_migration_action(h.window(), h.workspace.worker, true, QStringLiteral("recover"));
  EXPECT_FALSE(h.model.settings().import_copy_approved());
  const auto sent = h.sent_as<ImportProfileCopy>();
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(sent->approved);
}

// Each folder has a different text, so two fields swapped on the way into the command would show
// up. The approval is used up here just as it is for the copy import.
TEST(MigrationHandler, MigrateAndRecoverCarryTheWindowsFolders) {
  WindowHarness h;
  h.model.settings().set_profile_folder_text(QStringLiteral("/data/brackenway/profile"));
  h.model.settings().set_backup_parent_folder_text(QStringLiteral("/d/backups"));
  h.model.settings().set_request_counter_file_text(QStringLiteral("/d/provider-nonce.sqlite3"));
  h.model.settings().set_recovery_folder(QStringLiteral("/d/backups/attempt"));
  h.model.settings().set_import_copy_approved(true);
  handle_migration_action(h.window(), h.workspace.worker, false, QStringLiteral("recover"));
  EXPECT_FALSE(h.model.settings().import_copy_approved());
  const auto sent = h.sent_as<RecoverMigration>();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->profile_folder, "/data/brackenway/profile");
  EXPECT_EQ(sent->backup_parent, "/d/backups");
  EXPECT_EQ(sent->nonce_store_path, "/d/provider-nonce.sqlite3");
  EXPECT_EQ(sent->recovery_folder, "/d/backups/attempt");
  EXPECT_TRUE(sent->approved);
}

TEST(MigrationHandler, CancelWithNothingStoppableShowsNothing) {
  WindowHarness h;
  const QString status = h.model.shell().status_text();
  handle_migration_action(h.window(), h.workspace.worker, false, QStringLiteral("cancel"));
  EXPECT_EQ(h.model.shell().status_text(), status);
  EXPECT_FALSE(h.sent().has_value());
}

TEST(MarketCurrencyHandler, UnknownCodesAndAStoppedWorker) {
  WindowHarness h;
  handle_market_display_currency_changed(h.window(), h.workspace, QStringLiteral("XMR"));
  EXPECT_EQ(h.model.shell().status_text(), QString::fromUtf8(kUnsupportedMarketCurrencyText));

  // A workspace that was never given a worker stands for a stopped one. The failure shows in the
  // market feed status and in the request's apply status, while an unknown code is answered in the
  // status line.
  Workspace no_worker;
  WindowModel model;
  handle_market_display_currency_changed(QPointer<WindowModel>(&model), no_worker, QStringLiteral("LTC"));
  EXPECT_EQ(model.market().market_feed_status(), QString::fromUtf8(kMarketWorkerStoppedText));
  EXPECT_EQ(no_worker.market_currency_request.apply_status, MarketApplyStatus::WorkerStopped);
}

// A choice made while the worker is busy is kept as pending and shown at once, but not queued. The
// idle pump, send_pending_market_currency, sends it once nothing is in flight.
TEST(MarketCurrencyHandler, AChoiceDuringACommandWaitsForTheIdlePump) {
  WindowHarness h;
  h.handle().held_in_flight() = 1;
  handle_market_display_currency_changed(h.window(), h.workspace, QStringLiteral("DOGE"));
  EXPECT_FALSE(h.sent().has_value());
  EXPECT_EQ(h.model.market().market_currency(), QStringLiteral("DOGE"));
  EXPECT_EQ(h.model.market().market_feed_status(),
            QStringLiteral("Switching public market display to DOGE. Only cached DOGE observations are shown while "
                           "the local worker applies the latest choice; automatic-pricing currencies are unchanged."));

  h.handle().held_in_flight().reset();
  send_pending_market_currency(h.model, h.handle(), h.workspace.market_currency_request);
  const auto sent = h.sent_as<SetMarketDisplayCurrency>();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->currency, 2) << "DOGE is the third public market currency";
  EXPECT_EQ(h.workspace.market_currency_request.sent_code, MarketCurrency::DOGE);
  EXPECT_TRUE(h.model.shell().worker_busy());

  // The worker applied it: the next idle tick clears the choice.
  h.handle().held_in_flight().reset();
  // Sending does not clear the pending choice; the snapshot reporting the same currency does. Here
  // 2 matches DOGE, so the tick drops the choice instead of sending it again. The reset above is
  // needed because the first send marked a command as running.
  h.handle().held_snapshot().market_display_currency = 2;
  send_pending_market_currency(h.model, h.handle(), h.workspace.market_currency_request);
  EXPECT_FALSE(h.workspace.market_currency_request.pending_code.has_value());
  EXPECT_FALSE(h.sent().has_value());
}

// The snapshot already shows currency 0, which is BTC, so the choice is settled at once: no
// command, and nothing left pending for the pump to pick up later.
TEST(MarketCurrencyHandler, ChoosingTheCurrentCurrencySendsNothing) {
  WindowHarness h;
  h.handle().held_snapshot().market_display_currency = 0;
  handle_market_display_currency_changed(h.window(), h.workspace, QStringLiteral("BTC"));
  EXPECT_FALSE(h.sent().has_value());
  EXPECT_FALSE(h.workspace.market_currency_request.pending_code.has_value());
  EXPECT_EQ(h.model.market().market_currency(), QStringLiteral("BTC"));
}

TEST(DownloadPageHandler, SaysWhetherThePageOpened) {
  for (const bool opens : {true, false}) {
    WindowHarness h;
    WindowHandlerSettings settings;
    settings.download_page_address = "https://downloads.test/brackenway";
    std::string asked;
    // Stands in for the system browser and reports whether the page opened. It captures locals by
    // reference, which works because the handler calls it before returning. On failure the message
    // spells out the address, so the owner can still get there by hand.
    settings.open_page = [&](std::string_view address) {
      asked = address;
      return opens;
    };
    handle_open_download_page(h.window(), settings);
    EXPECT_EQ(asked, "https://downloads.test/brackenway");
    EXPECT_EQ(h.model.about().update_status_text(),
              opens ? QStringLiteral("Opened the official Velmorant Brackenway download page. Download and "
                                     "replacement remain manual.")
                    : QStringLiteral("The official Velmorant Brackenway download page could not be opened. Visit "
                                     "https://downloads.test/brackenway in your browser."));
  }
}

// Goes through the installed callback instead of calling the handler, so it checks that the two
// texts keep their order on the way: rig first, then request. Sending also marks the window as
// busy.
TEST(WindowHandlers, InstalledCallbacksReachTheWorker) {
  WindowHarness h;
  WindowHandlerSettings settings;
  install_window_handlers(h.model, h.workspace, settings);
  h.model.history().check_pending_request(QStringLiteral("7"), QStringLiteral("req-1"));
  const auto sent = h.sent_account<account_command::PendingControllerOperation>();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->rig_id, "7");
  EXPECT_EQ(sent->request_id, "req-1");
  EXPECT_TRUE(h.model.shell().worker_busy());
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// The callback's result reads the other way round from a success flag: a text is the reason for a
// refusal and goes to the status line, while nullopt means the recovery started and leaves that
// line alone.
TEST(StorageRecoveryHandler, ARefusalGoesToTheStatusLine) {
  WindowModel model;
  std::string asked;
  install_storage_recovery_handler(model, "/opt/brackenway", [&](const std::string& folder) {
    asked = folder;
    return std::optional<std::string>("The other application folder changed.");
  });
  model.settings().recover_storage();
  EXPECT_EQ(asked, "/opt/brackenway");
  EXPECT_EQ(model.shell().status_text(), QStringLiteral("The other application folder changed."));

  WindowModel started;
  const QString status = started.shell().status_text();
  install_storage_recovery_handler(started, "/opt/brackenway", [](const std::string&) { return std::nullopt; });
  started.settings().recover_storage();
  EXPECT_EQ(started.shell().status_text(), status);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST(PricingHandler, SavePolicySendsTheDraftOrRefusesTheForm) {
  WindowHarness h;
  h.open_profile(8);
  h.model.policy().set_policy_rig_ids(QStringLiteral("42"));
  // Strategy names are matched with their case, so "fast" refuses the whole form and "Fast" below
  // is accepted.
  h.model.policy().set_automatic_strategy(QStringLiteral("fast"));
  handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("save-policy"));
  EXPECT_EQ(h.model.shell().status_text(), QString::fromUtf8(kPricingFormRefusedText));
  EXPECT_FALSE(h.sent().has_value());

  h.model.policy().set_automatic_strategy(QStringLiteral("Fast"));
  handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("save-policy"));
  const auto saved = h.sent_pricing<SavePolicy>();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->profile_generation, 8u);
  ASSERT_EQ(saved->bounds.size(), 1u) << "BTC is the form's default currency";
  EXPECT_EQ(saved->bounds[0].rig_id, "42");
  EXPECT_EQ(saved->rig_ids, (std::vector<std::string>{"42"}));

  h.handle().held_in_flight().reset();  // the first save has finished
  // The form still names rig 42, but this switch overrides the list. The command then carries no
  // list at all, which means every eligible rig and is different from an empty list.
  h.model.policy().set_policy_all_eligible_rigs(true);
  handle_pricing_controls_action(h.window(), h.workspace, QStringLiteral("save-policy"));
  const auto all = h.sent_pricing<SavePolicy>();
  ASSERT_TRUE(all.has_value());
  EXPECT_FALSE(all->rig_ids.has_value()) << "every eligible rig";
}

}  // namespace
}  // namespace bw
