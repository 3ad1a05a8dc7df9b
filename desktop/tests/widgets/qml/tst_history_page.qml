import QtQuick
import QtTest
import Brackenway.Ui
import Brackenway.Ui.StandIns

// The History page over a stand-in window model: which buttons are live in
// which state and the words they raise, the sentence each card shows while
// empty, the status line's and the title line's colours, and which lines a
// row of each list shows.
Item {
    id: host
    width: 900
    height: 700

    QtObject {
        id: fake
        property bool profile_open: false
        property bool worker_busy: false
        property string running_command: ""
        property string activity_state: "closed"
        property string activity_status_text: "Open a local profile to view its native history and current activity."
        property var history_price_rows: null
        property var history_automation_rows: null
        property var history_review_rows: null
        property bool price_history_more_available: false
        property bool automation_history_more_available: false
        property real history_scroll_y: 0
        property var raised: []
        function records_action(word) { raised = raised.concat([word]); }
    }
    // The page takes typed page models: one of each it takes, whose
    // properties and calls are the stand-in's above.
    ShellModelStandIn {
        id: shellModel
        property alias profile_open: fake.profile_open
        property alias worker_busy: fake.worker_busy
        property alias running_command: fake.running_command
    }
    HistoryModelStandIn {
        id: historyModel
        property alias activity_state: fake.activity_state
        property alias activity_status_text: fake.activity_status_text
        property alias history_price_rows: fake.history_price_rows
        property alias history_automation_rows: fake.history_automation_rows
        property alias history_review_rows: fake.history_review_rows
        property alias price_history_more_available: fake.price_history_more_available
        property alias automation_history_more_available: fake.automation_history_more_available
        property alias history_scroll_y: fake.history_scroll_y
        function records_action(word) { fake.records_action(word); }
    }
    ListModel { id: priceRows }
    ListModel { id: automationRows }
    ListModel { id: reviewRows }

    Component {
        id: pageComponent
        HistoryPage { width: 700; height: 600; shell_model: shellModel; history_model: historyModel }
    }

    TestCase {
        name: "HistoryPage"
        when: windowShown

        function init() {
            fake.profile_open = false;
            fake.worker_busy = false;
            fake.running_command = "";
            fake.activity_state = "closed";
            fake.price_history_more_available = false;
            fake.automation_history_more_available = false;
            fake.history_price_rows = null;
            fake.history_automation_rows = null;
            fake.history_review_rows = null;
            fake.raised = [];
            priceRows.clear();
            automationRows.clear();
            reviewRows.clear();
        }
        function make() { return createTemporaryObject(pageComponent, host); }
        function record(key, rig, kind, state, detail, completed) {
            return { key: key, rig: rig, kind: kind, state: state, detail: detail, completed: completed };
        }
        function rows_of(card) {
            const found = [];
            const walk = (item) => {
                if (item.objectName === "record row") found.push(item);
                for (let i = 0; i < item.children.length; ++i) walk(item.children[i]);
            };
            walk(card);
            return found;
        }

        // Off while records load; another command leaves them to the gate,
        // which refuses a press with its sentence.
        function test_buttons_data() {
            return [
                { tag: "no profile", ready: false, running: "", enabled: false },
                { tag: "no profile while a load runs", ready: false, running: "load-history", enabled: false },
                { tag: "ready", ready: true, running: "", enabled: true },
                { tag: "ready but a load in flight", ready: true, running: "load-history", enabled: false },
                { tag: "ready, another command in flight", ready: true, running: "sign-in", enabled: true },
            ];
        }
        function test_buttons(data) {
            fake.profile_open = data.ready;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.price_history_more_available = true;
            fake.automation_history_more_available = true;
            const page = make();
            const buttons = [
                { item: findChild(page, "history refresh"), word: "refresh", label: "Refresh local history" },
                { item: findChild(findChild(page, "price changes"), "load more"), word: "more-price",
                  label: "Load more price records" },
                { item: findChild(findChild(page, "automation"), "load more"), word: "more-automation",
                  label: "Load more automation records" },
            ];
            const expected = [];
            for (const button of buttons) {
                verify(button.item.visible, button.word);
                compare(button.item.text, button.label);
                compare(button.item.enabled, data.enabled, button.word);
                mouseClick(button.item);
                button.item.activate();  // the assistive default action
                if (data.enabled) expected.push(button.word, button.word);
            }
            compare(fake.raised, expected);
        }

        function test_load_more_follows_its_flag_and_reviews_have_none() {
            fake.profile_open = true;
            const page = make();
            const prices = findChild(page, "price changes");
            const automation = findChild(page, "automation");
            compare(findChild(prices, "load more"), null);
            fake.price_history_more_available = true;
            const button = findChild(prices, "load more");
            verify(button !== null && button.visible, "a true flag with no records shows the button");
            const sentence = findChild(prices, "empty text");
            waitForRendering(page);
            verify(sentence.visible && sentence.y < button.parent.y, "... below the sentence");
            compare(button.width, prices.width - 40);
            compare(findChild(automation, "load more"), null);
            fake.automation_history_more_available = true;
            verify(findChild(automation, "load more") !== null);
            fake.price_history_more_available = false;
            tryVerify(() => findChild(prices, "load more") === null, 1000, "the button goes with its flag");
            compare(findChild(findChild(page, "reviews"), "load more"), null);
        }

        // "Load more price records" that reaches older finished executions:
        // the worker inserts them after the listed executions and before the
        // exchanges; the card shows them there and keeps the rows it had.
        function test_an_older_page_of_executions_shows_above_the_exchanges() {
            fake.profile_open = true;
            fake.history_price_rows = priceRows;
            fake.price_history_more_available = true;
            priceRows.append(record("exec:2", "Rig 5", "Price change", "Applied", "0.1 BTC \u2192 0.2 BTC", "Completed now"));
            priceRows.append(record("price:9", "", "Pricing response", "Response recorded", "Recorded.", ""));
            const page = make();
            const card = findChild(page, "price changes");
            const before = rows_of(card);
            compare(before.length, 2);
            mouseClick(findChild(card, "load more"));
            compare(fake.raised, ["more-price"]);
            priceRows.insert(1, record("exec:1", "Rig 5", "Price change", "Not sent", "0.2 BTC \u2192 0.3 BTC", "Completed earlier"));
            fake.price_history_more_available = false;
            waitForRendering(page);
            const after = rows_of(card).slice().sort((a, b) => a.mapToItem(card, 0, 0).y - b.mapToItem(card, 0, 0).y);
            compare(after.length, 3);
            compare(findChild(after[0], "row title").text, "Price change \u00b7 Applied");
            compare(findChild(after[1], "row title").text, "Price change \u00b7 Not sent");
            compare(findChild(after[2], "row title").text, "Pricing response \u00b7 Response recorded");
            verify(after.indexOf(before[0]) === 0 && after.indexOf(before[1]) === 2, "the listed rows stay");
            tryVerify(() => findChild(card, "load more") === null, 1000, "no further page, no button");
        }

        function test_empty_texts_data() {
            return [
                { tag: "price, no profile", card: "price changes", ready: false,
                  text: "Open your local profile to view price history." },
                { tag: "price, ready", card: "price changes", ready: true,
                  text: "No completed native price operations are recorded in this local profile." },
                { tag: "automation, no profile", card: "automation", ready: false,
                  text: "Open your local profile to view automation history." },
                { tag: "automation, ready", card: "automation", ready: true,
                  text: "No completed automatic-pricing cycles are recorded in this local profile." },
                { tag: "reviews, no profile", card: "reviews", ready: false,
                  text: "Open your local profile to view reviews." },
                { tag: "reviews, ready", card: "reviews", ready: true,
                  text: "No current signed pricing review is waiting." },
            ];
        }
        function test_empty_texts(data) {
            fake.profile_open = data.ready;
            const card = findChild(make(), data.card);
            compare(findChild(card, "empty text").text, data.text);
            verify(findChild(card, "empty text").visible);
            compare(findChild(card, "empty text").color, Qt.color("#eef4ee"));
        }

        function test_empty_text_leaves_with_the_first_record_and_comes_back() {
            fake.profile_open = true;
            fake.history_review_rows = reviewRows;
            const card = findChild(make(), "reviews");
            reviewRows.append(record("review:1", "", "Signed pricing review", "Review", "Within policy.", ""));
            tryVerify(() => findChild(card, "empty text") === null, 1000, "the sentence goes with the first record");
            compare(rows_of(card).length, 1);
            fake.profile_open = false;
            reviewRows.clear();
            verify(findChild(card, "empty text") !== null && findChild(card, "empty text").visible);
            compare(findChild(card, "empty text").text, "Open your local profile to view reviews.");
        }

        function test_status_line_data() {
            return [
                { tag: "failed-retaining", state: "failed-retaining", colour: "#e9c984" },
                { tag: "ready", state: "ready", colour: "#a9c0ad" },
                { tag: "closed", state: "closed", colour: "#a9c0ad" },
                { tag: "empty", state: "", colour: "#a9c0ad" },
                { tag: "capitalised", state: "Failed-retaining", colour: "#a9c0ad" },
            ];
        }
        function test_status_line(data) {
            fake.activity_state = data.state;
            const page = make();
            const status = findChild(page, "history status");
            compare(status.color, Qt.color(data.colour));
            compare(status.text, fake.activity_status_text);
            compare(status.Accessible.name, fake.activity_status_text);
        }

        function test_title_colour_data() {
            return [
                { tag: "Applied", list: "price", status: "Applied", colour: "#caf7aa" },
                { tag: "Not applied", list: "price", status: "Not applied", colour: "#eef4ee" },
                { tag: "lower case", list: "price", status: "applied", colour: "#eef4ee" },
                { tag: "trailing space", list: "price", status: "Applied ", colour: "#eef4ee" },
                { tag: "Response recorded", list: "price", status: "Response recorded", colour: "#eef4ee" },
                { tag: "automation Applied", list: "automation", status: "Applied", colour: "#eef4ee" },
                { tag: "automation Failed", list: "automation", status: "Failed", colour: "#eef4ee" },
                { tag: "review Held", list: "review", status: "Held", colour: "#eef4ee" },
            ];
        }
        function test_title_colour(data) {
            const models = { price: priceRows, automation: automationRows, review: reviewRows };
            const cards = { price: "price changes", automation: "automation", review: "reviews" };
            fake.history_price_rows = priceRows;
            fake.history_automation_rows = automationRows;
            fake.history_review_rows = reviewRows;
            models[data.list].append(record("k:1", "Rig 5", "Title", data.status, "Detail.", "Completed now"));
            const row = rows_of(findChild(make(), cards[data.list]))[0];
            const title = findChild(row, "row title");
            compare(title.color, Qt.color(data.colour));
            compare(title.text, "Title \u00b7 " + data.status);
            compare(title.Accessible.name, "Title, " + data.status);
        }

        function test_row_lines_data() {
            return [
                { tag: "price with both", list: "price", rig: "Rig 5", subtext: "Completed now", lines: 4 },
                { tag: "price without rig", list: "price", rig: "", subtext: "Completed now", lines: 3 },
                { tag: "price with neither", list: "price", rig: "", subtext: "", lines: 2 },
                // The automation list never shows a rig, the reviews list never a subtext.
                { tag: "automation with a rig", list: "automation", rig: "Rig 5", subtext: "Completed now", lines: 3 },
                { tag: "automation without subtext", list: "automation", rig: "", subtext: "", lines: 2 },
                { tag: "review with a subtext", list: "review", rig: "Rig 5", subtext: "Completed now", lines: 3 },
                { tag: "review without rig", list: "review", rig: "", subtext: "x", lines: 2 },
            ];
        }
        function test_row_lines(data) {
            const models = { price: priceRows, automation: automationRows, review: reviewRows };
            const cards = { price: "price changes", automation: "automation", review: "reviews" };
            fake.history_price_rows = priceRows;
            fake.history_automation_rows = automationRows;
            fake.history_review_rows = reviewRows;
            models[data.list].append(record("k:1", data.rig, "Title", "Held", "Detail.", data.subtext));
            const page = make();
            const row = rows_of(findChild(page, cards[data.list]))[0];
            waitForRendering(page);  // the layouts settle on the next polish
            const names = ["row title", "row rig", "row detail", "row subtext"];
            let shown = 0;
            let height = 14 - 3;
            for (const name of names) {
                const line = findChild(row, name);
                if (!line.visible) continue;
                shown += 1;
                height += line.height + 3;
            }
            compare(shown, data.lines);
            compare(row.height, height, "an absent line takes no height and no spacing");
            if (findChild(row, "row rig").visible) {
                verify(findChild(row, "row rig").y < findChild(row, "row detail").y, "the rig line sits above the detail");
            }
        }

        function test_a_line_comes_and_goes_without_a_new_row() {
            fake.history_price_rows = priceRows;
            priceRows.append(record("exec:1", "", "Price change", "Held", "Detail.", ""));
            const card = findChild(make(), "price changes");
            const row = rows_of(card)[0];
            priceRows.setProperty(0, "rig", "Rig 9");
            priceRows.setProperty(0, "completed", "Completed now");
            compare(rows_of(card)[0], row);
            verify(findChild(row, "row rig").visible);
            verify(findChild(row, "row subtext").visible);
            priceRows.setProperty(0, "rig", "");
            verify(!findChild(row, "row rig").visible);
        }

        function test_detail_wraps_at_the_page_width() {
            fake.history_price_rows = priceRows;
            priceRows.append(record("exec:1", "", "Price change", "Held", "word ".repeat(80), ""));
            const page = make();
            const detail = findChild(rows_of(findChild(page, "price changes"))[0], "row detail");
            compare(detail.width, page.width - 72);
            waitForRendering(page);
            const wide = detail.height;
            page.width = 400;
            waitForRendering(page);
            compare(detail.width, 400 - 72);
            verify(detail.height > wide, "a narrower page re-wraps into more lines");
        }
    }
}
