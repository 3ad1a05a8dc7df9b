import QtQuick
import QtTest
import Brackenway.Ui
import Brackenway.Ui.StandIns

// The Settings page over a stand-in window model: the section tabs, which
// profile, currency, migration and credential buttons are live in which
// state, the words they raise, and the approval switch that shows the
// window's value after the handler clears it.
Item {
    id: host
    width: 900
    height: 700

    QtObject {
        id: fake
        property string settings_section: "API"
        property bool migration_needed: false
        property bool worker_busy: false
        property string running_command: ""
        property bool worker_started: true
        property bool profile_open: false
        property bool profile_needs_input: false
        property bool profile_needs_attention: false
        property bool setup_interrupted: false
        property bool key_save_interrupted: false
        property bool storage_recovery_only: false
        property bool canonical_launch_available: false
        property bool credentials_saved: false
        property bool stop_available: false
        property bool import_copy_approved: false
        property string recovery_folder: ""
        property string display_currency: "USD"
        property string exchange_rate_status: "Loading display exchange rates\u2026"
        property string data_folder_text: "/opt/brackenway/data"
        property string archive_space_text: "This profile uses 3.4 MB."
        property string price_history_removal_text: ""
        property string sealed_history_fault_text: ""
        property string older_database_text: ""
        property string older_database_accept_text: ""
        property string profile_revision_text: "\u2014"
        property bool api_key_entered: false
        property bool api_secret_entered: false
        // Whether the save handler takes the texts (it does on an open profile).
        property bool takes: true
        property string installation_id: ""
        property bool account_signed_in: false
        property bool account_connection_verified: false
        property string account_session_text: "Not signed in."
        property string account_session_detail: ""
        property string last_session_check_text: "No verified session check yet"
        property real settings_profile_scroll_y: 0
        property real settings_migration_scroll_y: 0
        property real settings_api_scroll_y: 0
        property var raised: []
        function profile_action(word) { raised = raised.concat(["profile:" + word]); }
        function migration_action(word) { raised = raised.concat(["migration:" + word]); }
        function display_currency_changed(code) { raised = raised.concat(["currency:" + code]); }
        function save_api_credentials(key, secret) {
            raised = raised.concat(["save:" + key + ":" + secret]);
            if (takes) {
                api_key_entered = false;
                api_secret_entered = false;
            }
        }
        function sign_in() { raised = raised.concat(["sign-in"]); }
        function recover_storage() { raised = raised.concat(["recover"]); }
        function remove_old_price_history() { raised = raised.concat(["remove-history"]); }
        function restore_sealed_history(folder) { raised = raised.concat(["restore:" + folder]); }
        function set_aside_sealed_history() { raised = raised.concat(["set-aside"]); }
        function accept_older_database() { raised = raised.concat(["accept-older"]); }
    }
    // The page takes typed page models: one of each it takes, whose
    // properties and calls are the stand-in's above.
    ShellModelStandIn {
        id: shellModel
        property alias worker_busy: fake.worker_busy
        property alias running_command: fake.running_command
        property alias profile_open: fake.profile_open
        property alias credentials_saved: fake.credentials_saved
        property alias display_currency: fake.display_currency
        property alias profile_revision_text: fake.profile_revision_text
        property alias account_connection_verified: fake.account_connection_verified
        function display_currency_changed(code) { fake.display_currency_changed(code); }
    }
    SettingsModelStandIn {
        id: settingsModel
        property alias settings_section: fake.settings_section
        property alias migration_needed: fake.migration_needed
        property alias worker_started: fake.worker_started
        property alias profile_needs_input: fake.profile_needs_input
        property alias profile_needs_attention: fake.profile_needs_attention
        property alias setup_interrupted: fake.setup_interrupted
        property alias key_save_interrupted: fake.key_save_interrupted
        property alias storage_recovery_only: fake.storage_recovery_only
        property alias canonical_launch_available: fake.canonical_launch_available
        property alias stop_available: fake.stop_available
        property alias import_copy_approved: fake.import_copy_approved
        property alias recovery_folder: fake.recovery_folder
        property alias exchange_rate_status: fake.exchange_rate_status
        property alias data_folder_text: fake.data_folder_text
        property alias archive_space_text: fake.archive_space_text
        property alias price_history_removal_text: fake.price_history_removal_text
        property alias sealed_history_fault_text: fake.sealed_history_fault_text
        property alias older_database_text: fake.older_database_text
        property alias older_database_accept_text: fake.older_database_accept_text
        property alias api_key_entered: fake.api_key_entered
        property alias api_secret_entered: fake.api_secret_entered
        property alias installation_id: fake.installation_id
        property alias account_signed_in: fake.account_signed_in
        property alias account_session_text: fake.account_session_text
        property alias account_session_detail: fake.account_session_detail
        property alias last_session_check_text: fake.last_session_check_text
        property alias settings_profile_scroll_y: fake.settings_profile_scroll_y
        property alias settings_migration_scroll_y: fake.settings_migration_scroll_y
        property alias settings_api_scroll_y: fake.settings_api_scroll_y
        function profile_action(word) { fake.profile_action(word); }
        function migration_action(word) { fake.migration_action(word); }
        function save_api_credentials(key, secret) { fake.save_api_credentials(key, secret); }
        function sign_in() { fake.sign_in(); }
        function recover_storage() { fake.recover_storage(); }
        function remove_old_price_history() { fake.remove_old_price_history(); }
        function restore_sealed_history(folder) { fake.restore_sealed_history(folder); }
        function set_aside_sealed_history() { fake.set_aside_sealed_history(); }
        function accept_older_database() { fake.accept_older_database(); }
    }

    Component {
        id: pageComponent
        SettingsPage { width: 800; height: 650; shell_model: shellModel; settings_model: settingsModel }
    }

    TestCase {
        name: "SettingsPage"
        when: windowShown

        function init() {
            fake.settings_section = "API";
            fake.migration_needed = false;
            fake.worker_busy = false;
            fake.running_command = "";
            fake.worker_started = true;
            fake.profile_open = false;
            fake.profile_needs_input = false;
            fake.profile_needs_attention = false;
            fake.setup_interrupted = false;
            fake.key_save_interrupted = false;
            fake.older_database_text = "";
            fake.older_database_accept_text = "";
            fake.storage_recovery_only = false;
            fake.canonical_launch_available = false;
            fake.credentials_saved = false;
            fake.installation_id = "";
            fake.account_signed_in = false;
            fake.account_connection_verified = false;
            fake.account_session_text = "Not signed in.";
            fake.account_session_detail = "";
            fake.stop_available = false;
            fake.import_copy_approved = false;
            fake.recovery_folder = "";
            fake.display_currency = "USD";
            fake.api_key_entered = false;
            fake.api_secret_entered = false;
            fake.takes = true;
            fake.price_history_removal_text = "";
            fake.raised = [];
        }
        function make() { return createTemporaryObject(pageComponent, host); }
        // Pointer click and assistive default action: each raises once while enabled.
        function press(button) {
            mouseClick(button);
            button.activate();
        }

        function test_tabs() {
            const page = make();
            verify(findChild(page, "tab API").selected, "the window opens on the API section");
            verify(findChild(page, "section API").item !== null);
            const migration = findChild(page, "tab Migration");
            verify(!migration.visible, "no Migration tab without an earlier profile");
            fake.migration_needed = true;
            verify(migration.visible);
            mouseClick(migration);
            compare(fake.settings_section, "Migration");
            verify(findChild(page, "section Migration").item !== null);
            fake.migration_needed = false;
            compare(fake.settings_section, "Migration", "the section stays when its tab goes");
            verify(findChild(page, "section Migration").item !== null);
            verify(!findChild(page, "tab Profile").selected && !findChild(page, "tab API").selected);
            fake.settings_section = "profile";
            for (const name of ["section Profile", "section Migration", "section API"])
                compare(findChild(page, name).item, null, "only the exact word shows a section: " + name);
            fake.worker_busy = true;
            mouseClick(findChild(page, "tab Profile"));
            compare(fake.settings_section, "Profile", "the tabs work while a command runs");
        }

        function test_profile_buttons_data() {
            return [
                { tag: "no profile yet", started: true, running: "", open: false, input: true,
                  openOn: true, createOn: true, closeOn: false },
                { tag: "a saved profile to open", started: true, running: "", open: false, input: false,
                  openOn: true, createOn: false, closeOn: false },
                { tag: "open", started: true, running: "", open: true, input: false,
                  openOn: false, createOn: false, closeOn: true },
                // Each of them changes which profile is open: while one runs, none is offered.
                { tag: "open and being closed", started: true, running: "close-profile", open: true, input: false,
                  openOn: false, createOn: false, closeOn: false },
                { tag: "being opened", started: true, running: "open-profile", open: false, input: true,
                  openOn: false, createOn: false, closeOn: false },
                { tag: "open, another command in flight", started: true, running: "sign-in", open: true, input: false,
                  openOn: false, createOn: false, closeOn: true },
                { tag: "no worker", started: false, running: "", open: false, input: true,
                  openOn: false, createOn: false, closeOn: false },
            ];
        }
        function test_profile_buttons(data) {
            fake.settings_section = "Profile";
            fake.worker_started = data.started;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.profile_open = data.open;
            fake.profile_needs_input = data.input;
            const page = make();
            const buttons = [
                { name: "open profile", on: data.openOn, word: "profile:open" },
                { name: "create profile", on: data.createOn, word: "profile:create" },
                { name: "close profile", on: data.closeOn, word: "profile:close" },
            ];
            const expected = [];
            for (const b of buttons) {
                const button = findChild(page, b.name);
                compare(button.enabled, b.on, b.name);
                press(button);
                if (b.on) expected.push(b.word, b.word);
            }
            compare(fake.raised, expected);
        }

        // Nothing to remove, a removal running or no open profile keep the
        // button off; the removal is raised only from the confirmation,
        // which names what goes, and "Keep" raises nothing.
        // A faulted sealed history file shows its sentence with both ways
        // out: restore needs a folder, set aside asks first, and both
        // close once the window's sentence is gone.
        function test_sealed_history_fault() {
            fake.settings_section = "Profile";
            fake.profile_open = true;
            const page = make();
            const slot = findChild(page, "sealed history fault slot");
            compare(slot.item, null, "nothing to resolve");
            const sentence = "Sealed price history file journal-archive-000002.sqlite3 is missing; ...";
            fake.sealed_history_fault_text = sentence;
            verify(slot.item !== null);
            compare(findChild(page, "sealed history fault").text, sentence);
            const restore = findChild(page, "restore sealed history");
            verify(!restore.enabled, "a folder first");
            findChild(page, "backup folder").text = "/media/backup";
            verify(restore.enabled);
            mouseClick(restore);
            compare(fake.raised, ["restore:/media/backup"]);
            mouseClick(findChild(page, "set aside sealed history"));
            compare(fake.raised, ["restore:/media/backup"], "setting aside asks first");
            verify(findChild(page, "set aside confirmation slot").item !== null);
            mouseClick(findChild(page, "keep waiting for a backup"));
            compare(fake.raised, ["restore:/media/backup"]);
            mouseClick(findChild(page, "set aside sealed history"));
            mouseClick(findChild(page, "confirm set aside"));
            compare(fake.raised, ["restore:/media/backup", "set-aside"]);
            fake.sealed_history_fault_text = "";
            compare(slot.item, null, "resolved");
        }

        // An older customer.sqlite3: its sentence and the one action that
        // accepts it, live on an open profile while it is not being answered.
        function test_older_database() {
            fake.settings_section = "Profile";
            fake.profile_open = true;
            const page = make();
            const slot = findChild(page, "older database slot");
            compare(slot.item, null, "nothing older");
            fake.older_database_text = "customer.sqlite3 is older than this installation's provider-nonce.sqlite3: ...";
            fake.older_database_accept_text = "Use this database; 2 sent changes stay out of History";
            verify(slot.item !== null);
            compare(findChild(page, "older database").text, fake.older_database_text);
            const accept = findChild(page, "accept older database");
            compare(accept.text, "Use this database; 2 sent changes stay out of History");
            fake.worker_busy = true;
            fake.running_command = "older-database";
            verify(!accept.enabled, "not while the answer runs");
            fake.running_command = "sign-in";
            verify(accept.enabled, "another command leaves it to the gate");
            fake.worker_busy = false;
            fake.running_command = "";
            press(accept);
            compare(fake.raised, ["accept-older", "accept-older"]);
            fake.older_database_text = "";
            compare(slot.item, null, "answered");
        }

        function test_remove_old_price_history() {
            fake.settings_section = "Profile";
            fake.profile_open = true;
            const page = make();
            const button = findChild(page, "remove old price history");
            verify(!button.enabled, "nothing may be removed yet");
            const sentence = "Remove the 2 oldest sealed price history segments (16.6 MB)? ... cannot be undone.";
            fake.price_history_removal_text = sentence;
            verify(button.enabled);
            fake.worker_busy = true;
            fake.running_command = "remove-history";
            verify(!button.enabled, "not while a removal runs");
            fake.running_command = "sign-in";
            verify(button.enabled, "another command leaves it to the gate");
            fake.worker_busy = false;
            fake.running_command = "";
            fake.profile_open = false;
            verify(!button.enabled, "not without an open profile");
            fake.profile_open = true;
            compare(findChild(page, "removal confirmation slot").item, null);
            mouseClick(button);
            compare(fake.raised, [], "the button only asks");
            const slot = findChild(page, "removal confirmation slot");
            verify(slot.item !== null);
            compare(findChild(page, "removal confirmation").text, sentence);
            mouseClick(findChild(page, "keep price history"));
            compare(slot.item, null);
            compare(fake.raised, []);
            mouseClick(button);
            mouseClick(findChild(page, "confirm removal"));
            compare(fake.raised, ["remove-history"]);
            compare(slot.item, null, "the confirmation closes after the removal is sent");
            mouseClick(button);
            verify(slot.item !== null);
            fake.price_history_removal_text = "";
            compare(slot.item, null, "a confirmation closes when what it named is gone");
            verify(!button.enabled);
        }

        function test_profile_blocks() {
            fake.settings_section = "Profile";
            fake.profile_revision_text = "17";
            const page = make();
            compare(findChild(page, "saved revision").text, "Saved revision: 17");
            compare(findChild(page, "data folder").text, "/opt/brackenway/data");
            verify(!findChild(page, "data folder").enabled);
            compare(findChild(page, "archive space").text, "This profile uses 3.4 MB.");
            compare(findChild(page, "launch canonical"), null);
            compare(findChild(page, "review migration"), null);
            compare(findChild(page, "resume setup"), null);
            fake.storage_recovery_only = true;
            fake.canonical_launch_available = true;
            fake.migration_needed = true;
            fake.profile_needs_attention = true;
            compare(findChild(page, "resume setup"), null, "a refusal without an interruption offers no resume");
            fake.key_save_interrupted = true;
            verify(!findChild(page, "resume setup").visible, "only the key save was interrupted");
            fake.setup_interrupted = true;
            // Below the fold of the test page: the assistive action stands in for a click.
            findChild(page, "launch canonical").activate();
            findChild(page, "resume setup").activate();
            findChild(page, "resume key save").activate();
            compare(fake.raised, ["recover", "profile:recover-init", "profile:recover-keys"]);
            findChild(page, "review migration").activate();
            compare(fake.settings_section, "Migration");
        }

        // Only a refusal that names the application owning the storage offers to launch it.
        function test_launch_button_data() {
            return [
                { tag: "admitted", recoveryOnly: false, canonical: false, shown: false },
                { tag: "refused here", recoveryOnly: true, canonical: false, shown: false },
                { tag: "storage of another folder", recoveryOnly: true, canonical: true, shown: true },
            ];
        }
        function test_launch_button(data) {
            fake.settings_section = "Profile";
            fake.worker_started = false;
            fake.storage_recovery_only = data.recoveryOnly;
            fake.canonical_launch_available = data.canonical;
            const page = make();
            const button = findChild(page, "launch canonical");
            compare(button !== null, data.shown);
            if (!data.shown) return;
            verify(button.enabled, "no worker needed to launch the other application");
            button.activate();
            compare(fake.raised, ["recover"]);
        }

        function test_currency() {
            fake.settings_section = "Profile";
            const page = make();
            const eur = findChild(page, "currency EUR");
            verify(findChild(page, "currency USD").selected);
            verify(!eur.enabled, "no profile: no currency choice");
            fake.profile_open = true;
            press(eur);
            press(findChild(page, "currency USD"));  // the selected one raises too
            compare(fake.raised, ["currency:EUR", "currency:EUR", "currency:USD", "currency:USD"]);
            verify(!eur.selected, "the selection moves only with the window's value");
            fake.display_currency = "EUR";
            verify(eur.selected);
            fake.exchange_rate_status = "Display exchange rates unavailable; retrying automatically.";
            compare(findChild(page, "rates status").text, fake.exchange_rate_status);
        }

        function test_migration_buttons_data() {
            return [
                { tag: "not approved", running: "", open: false, needed: true, approved: false, folder: "",
                  stop: false, migrate: false, recover: false },
                { tag: "approved", running: "", open: false, needed: true, approved: true, folder: "",
                  stop: false, migrate: true, recover: false },
                { tag: "approved with a recovery folder", running: "", open: false, needed: false, approved: true,
                  folder: " ", stop: false, migrate: false, recover: true },
                { tag: "migrating and stoppable", running: "migration", open: false, needed: true, approved: true,
                  folder: "/x", stop: true, migrate: false, recover: false },
                { tag: "another command in flight", running: "open-profile", open: false, needed: true, approved: true,
                  folder: "/x", stop: false, migrate: true, recover: true },
                { tag: "profile open", running: "", open: true, needed: true, approved: true, folder: "/x",
                  stop: false, migrate: false, recover: false },
                // Storage refused at start-up: no worker would answer the words.
                { tag: "no worker", started: false, running: "", open: false, needed: true, approved: true,
                  folder: "/x", stop: false, migrate: false, recover: false },
            ];
        }
        function test_migration_buttons(data) {
            const started = data.started !== false;
            fake.settings_section = "Migration";
            fake.worker_started = started;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.profile_open = data.open;
            fake.migration_needed = data.needed;
            fake.import_copy_approved = data.approved;
            fake.recovery_folder = data.folder;
            fake.stop_available = data.stop;
            const page = make();
            compare(findChild(page, "migrate").enabled, data.migrate);
            compare(findChild(page, "recover migration").enabled, data.recover);
            compare(findChild(page, "stop migration").enabled, data.stop);
            compare(findChild(page, "approve copy").enabled, started && data.running !== "migration" && !data.open);
        }

        function test_approval_shows_the_window_value() {
            fake.settings_section = "Migration";
            fake.migration_needed = true;
            const page = make();
            const approval = findChild(page, "approve copy");
            mouseClick(approval);
            verify(fake.import_copy_approved);
            verify(approval.checked);
            mouseClick(findChild(page, "migrate"));
            compare(fake.raised, ["migration:migrate"]);
            fake.import_copy_approved = false;  // as the handler does
            verify(!approval.checked, "the switch follows the cleared approval");
        }

        function test_api_data() {
            return [
                { tag: "no profile", open: false, running: "", key: "k", secret: "s", fields: false, save: false },
                { tag: "one field empty", open: true, running: "", key: "k", secret: "", fields: true, save: false },
                { tag: "a blank counts", open: true, running: "", key: " ", secret: " ", fields: true, save: true },
                { tag: "the keys being saved", open: true, running: "save-credentials", key: "k", secret: "s",
                  fields: false, save: false },
                { tag: "another command in flight", open: true, running: "sign-in", key: "k", secret: "s",
                  fields: true, save: true },
            ];
        }
        function test_api(data) {
            fake.profile_open = data.open;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            const page = make();
            findChild(page, "api key").text = data.key;
            findChild(page, "api secret").text = data.secret;
            compare(findChild(page, "api key").enabled, data.fields);
            compare(findChild(page, "api secret").enabled, data.fields);
            const save = findChild(page, "save credentials");
            compare(save.enabled, data.save);
            press(save);
            // Taken once: the emptied fields leave the button disabled.
            compare(fake.raised, data.save ? ["save:" + data.key + ":" + data.secret] : []);
            if (data.save) {
                compare(findChild(page, "api key").length, 0);
                compare(findChild(page, "api secret").length, 0);
                verify(!save.enabled);
            }
        }

        // A save the handler does not take (no open profile by then) leaves
        // both fields as they were.
        function test_untaken_texts_stay() {
            fake.profile_open = true;
            fake.takes = false;
            const page = make();
            findChild(page, "api key").text = "kkkk";
            findChild(page, "api secret").text = "ssss";
            mouseClick(findChild(page, "save credentials"));
            compare(fake.raised, ["save:kkkk:ssss"]);
            compare(findChild(page, "api key").length, 4);
            compare(findChild(page, "api secret").length, 4);
        }

        // A shown secret hides again once its field is empty, whether the
        // save handler cleared it or the owner erased it, so the next secret
        // typed is masked.
        function test_emptied_secret_field_masks_again_data() {
            return [
                { tag: "key cleared by the save", name: "api key", flag: "api_key_entered", erase: false },
                { tag: "secret cleared by the save", name: "api secret", flag: "api_secret_entered", erase: false },
                { tag: "key erased by the owner", name: "api key", flag: "api_key_entered", erase: true },
                { tag: "secret erased by the owner", name: "api secret", flag: "api_secret_entered", erase: true },
            ];
        }
        function test_emptied_secret_field_masks_again(data) {
            fake.profile_open = true;
            const page = make();
            findChild(page, "api key").text = "abc";
            findChild(page, "api secret").text = "abc";
            const field = findChild(page, data.name);
            mouseClick(findChild(field, "eye"));
            verify(field.revealed);
            verify(fake[data.flag]);
            if (data.erase) {
                mouseClick(findChild(field, "field"));
                keySequence(StandardKey.SelectAll);
                keyClick(Qt.Key_Backspace);
                verify(!fake[data.flag]);
            } else {
                mouseClick(findChild(page, "save credentials"));
            }
            compare(field.length, 0);
            verify(!field.revealed);
            field.text = "next";
            verify(!field.revealed, "the next secret shows masked");
        }

        function test_sign_in_data() {
            const id = "0123456789abcdef0123456789abcdef";
            return [
                { tag: "no profile", id: "", open: false, running: "", saved: false, shown: false, live: false },
                { tag: "no credentials", id: id, open: true, running: "", saved: false, shown: true, live: false },
                { tag: "signing in", id: id, open: true, running: "sign-in", saved: true, shown: true, live: false },
                { tag: "the keys being replaced", id: id, open: true, running: "save-credentials", saved: true,
                  shown: true, live: false },
                { tag: "another command in flight", id: id, open: true, running: "refresh-profile", saved: true,
                  shown: true, live: true },
                { tag: "ready", id: id, open: true, running: "", saved: true, shown: true, live: true },
            ];
        }
        function test_sign_in(data) {
            fake.installation_id = data.id;
            fake.profile_open = data.open;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.credentials_saved = data.saved;
            const page = make();
            compare(findChild(page, "account session slot").active, data.shown);
            const button = findChild(page, "sign in");
            if (data.shown) {
                compare(findChild(page, "installation id").text, "Installation: " + data.id);
                compare(button.enabled, data.live);
                press(button);
            } else {
                compare(button, null);
            }
            compare(fake.raised, data.live ? ["sign-in", "sign-in"] : []);
        }

        // The session's state stays on the page whatever the status line
        // says later.
        function test_account_session_state() {
            fake.installation_id = "0123456789abcdef0123456789abcdef";
            fake.profile_open = true;
            const page = make();
            const state = findChild(page, "account session state");
            compare(state.text, "Not signed in.");
            compare(state.Accessible.name, "Account session: Not signed in.");
            compare(findChild(page, "last session check").visible, false);
            compare(findChild(page, "account status").visible, false);
            fake.account_signed_in = true;
            fake.account_connection_verified = true;
            fake.account_session_text = "Signed in as account acct-7. The account connection is verified.";
            fake.account_session_detail = "The account connection was verified.";
            fake.last_session_check_text = "Last verified check: 4 seconds ago";
            compare(state.text, "Signed in as account acct-7. The account connection is verified.");
            compare(state.color, Theme.accent);
            compare(findChild(page, "account status").text, "The account connection was verified.");
            verify(findChild(page, "last session check").visible);
            compare(findChild(page, "last session check").text, "Last verified check: 4 seconds ago");
        }

        function test_api_wording() {
            const page = make();
            compare(findChild(page, "save credentials").text, "Validate and save API keys");
            verify(findChild(page, "api description").text.indexOf("configuration folder") >= 0);
            fake.credentials_saved = true;
            compare(findChild(page, "save credentials").text, "Validate and replace API keys");
            compare(findChild(page, "api description").text,
                    "Replace the saved credentials only after a read-only MiningRigRentals validation succeeds. A failed replacement leaves the current encrypted credentials unchanged.");
        }

        // The window learns only whether each field holds something.
        function test_fields_tell_the_window_only_whether_they_hold_text() {
            fake.profile_open = true;
            fake.api_key_entered = true;  // from a section made earlier
            const page = make();
            verify(!fake.api_key_entered, "a section made anew starts empty");
            const key = findChild(page, "api key");
            mouseClick(findChild(key, "field"));
            keyClick(Qt.Key_A);
            verify(fake.api_key_entered, "typing tells the window");
            verify(!fake.api_secret_entered);
            keyClick(Qt.Key_Backspace);
            verify(!fake.api_key_entered);
            compare(fake.raised, []);
        }
    }
}
