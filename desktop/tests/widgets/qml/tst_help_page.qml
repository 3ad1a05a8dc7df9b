import QtQuick
import QtTest
import Brackenway.Ui
import Brackenway.Ui.StandIns

// The Help page: four numbered cards of constant paragraphs in the body
// colour, and an offset that never stays past the end of the guide.
Item {
    id: host
    width: 900
    height: 900

    QtObject {
        id: fake
        property real help_scroll_y: 0
    }
    // The page takes typed page models: one of each it takes, whose
    // properties and calls are the stand-in's above.
    HelpModelStandIn {
        id: helpModel
        property alias help_scroll_y: fake.help_scroll_y
    }
    Component {
        id: pageComponent
        HelpPage { width: 600; height: 400; help_model: helpModel }
    }

    TestCase {
        name: "HelpPage"
        when: windowShown

        function cards_of(page) {
            const found = [];
            const walk = (item) => {
                if (item.objectName === "guide card") found.push(item);
                for (let i = 0; i < item.children.length; ++i) walk(item.children[i]);
            };
            walk(page);
            return found;
        }

        function test_cards() {
            fake.help_scroll_y = 0;
            const page = createTemporaryObject(pageComponent, host);
            const cards = cards_of(page);
            compare(cards.map((card) => card.heading),
                    ["1. Profile, accounts, and API keys", "2. Observe and price",
                     "3. Save and enable automatic pricing", "4. Status and troubleshooting"]);
            const paragraphs = [3, 2, 2, 2];
            for (let i = 0; i < cards.length; ++i) {
                compare(cards[i].Accessible.name, cards[i].heading);
                const texts = [];
                for (let j = 0; j < cards[i].children[0].children.length; ++j) {
                    const child = cards[i].children[0].children[j];
                    if (child.objectName === "guide paragraph") texts.push(child);
                }
                compare(texts.length, paragraphs[i], cards[i].heading);
                for (const text of texts) {
                    compare(text.color, Qt.color("#a9c0ad"));
                    compare(text.Accessible.name, text.text);
                    compare(text.width, page.width - 56);
                }
            }
            verify(cards_of(page)[0].children[0].children[1].text.startsWith("Open your saved profile in Settings"));
        }

        function test_offset_clamped_after_the_page_grows() {
            fake.help_scroll_y = 0;
            const page = createTemporaryObject(pageComponent, host);
            waitForRendering(page);
            page.contentY = page.contentHeight - page.height;  // at the end of the guide
            page.height = 700;
            page.width = 800;  // re-wrapped, the guide is shorter too
            tryVerify(() => !page.clamp_pending && page.contentY === Math.max(page.contentHeight - page.height, 0));
            compare(fake.help_scroll_y, -page.contentY);
        }
    }
}
