import QtQuick
import QtTest
import Brackenway.Ui

// The focus ring of every button kind stands out by the contrast WCAG 2
// asks of a focus indicator (3:1, by relative luminance): from the page
// around the button, and from the button's own fill, in every look a
// focused button can take.
Item {
    id: host
    width: 400
    height: 200

    Component { id: themedComponent; ThemedButton { text: "Save"; width: 160; height: 40 } }
    Component { id: iconComponent; SecretIconButton { height: 42; accessible_label: "Show secret" } }
    Component { id: switchComponent; ToggleSwitch { text: "Daily cap"; width: 200 } }

    TestCase {
        name: "FocusRing"
        when: windowShown

        function channel(c) { return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); }
        function luminance(c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }
        function contrast(a, b) {
            const la = luminance(a);
            const lb = luminance(b);
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
        }
        // The pages a button stands on.
        function pages() {
            return [Theme.windowBackground, Theme.sidebarBackground, Theme.cardBackground,
                    Theme.selectedCardBackground];
        }

        function test_ring_stands_out_data() {
            return [
                { tag: "ordinary", make: themedComponent, props: {} },
                { tag: "primary", make: themedComponent, props: { primary: true } },
                { tag: "subtle", make: themedComponent, props: { subtle: true } },
                { tag: "selected tab", make: themedComponent, props: { subtle: true, selected: true } },
                { tag: "selected", make: themedComponent, props: { selected: true } },
                { tag: "primary and subtle", make: themedComponent, props: { primary: true, subtle: true } },
                { tag: "hovered", make: themedComponent, props: {}, pointer: "over" },
                { tag: "pressed", make: themedComponent, props: {}, pointer: "down" },
                { tag: "pressed primary", make: themedComponent, props: { primary: true }, pointer: "down" },
                { tag: "secret icon", make: iconComponent, props: {} },
                { tag: "toggle switch", make: switchComponent, props: {} },
            ];
        }
        function test_ring_stands_out(data) {
            const control = createTemporaryObject(data.make, host, data.props);
            control.forceActiveFocus(Qt.TabFocusReason);
            if (data.pointer) mouseMove(control, 20, 20);
            if (data.pointer === "down") mousePress(control, 20, 20);
            const outer = control.border.color;
            compare(control.border.width, 2);
            const ring = findChild(control, "focus ring");
            const inner = ring && ring.visible ? ring.border.color : null;
            for (const page of pages()) {
                // A fill that lets the page through is the page.
                const fill = control.color.a === 0 ? page : control.color;
                const label = data.tag + " on " + page;
                verify(contrast(outer, page) >= 3, label + ": the ring against the page " + contrast(outer, page));
                const against_fill = Math.max(contrast(outer, fill), inner ? contrast(inner, fill) : 0);
                verify(against_fill >= 3, label + ": the ring against the fill " + fill + ": " + against_fill);
                if (inner) verify(contrast(outer, inner) >= 3, label + ": the ring's two bands");
            }
            if (data.pointer === "down") mouseRelease(control, 20, 20);
            mouseMove(host, 390, 190);
        }

        // The ring is the focus's alone: an unfocused button shows none.
        function test_no_ring_without_focus() {
            const button = createTemporaryObject(themedComponent, host, { primary: true });
            verify(!findChild(button, "focus ring").visible);
            button.forceActiveFocus();
            verify(findChild(button, "focus ring").visible);
        }
    }
}
