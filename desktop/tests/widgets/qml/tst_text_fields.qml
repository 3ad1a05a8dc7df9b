import QtQuick
import QtTest
import QtQuick.Layouts
import Brackenway.Ui

// The text field and the secret field built on it.
Item {
    id: host
    width: 600
    height: 200

    Component {
        id: fieldComponent
        TextField { width: 240; height: 40 }
    }
    Component {
        id: secretComponent
        SecretField { width: 280; height: 42; label: "API secret" }
    }
    SignalSpy { id: edits; signalName: "edited" }

    TestCase {
        name: "TextFields"
        when: windowShown

        function test_edited_only_for_the_owners_edits() {
            const field = createTemporaryObject(fieldComponent, host);
            edits.target = field;
            edits.clear();
            field.text = "from the screen";
            compare(edits.count, 0);
            field.text = "";
            mouseClick(field);
            verify(field.inputFocused);
            keyClick(Qt.Key_X);
            compare(edits.count, 1);
            compare(edits.signalArguments[0][0], "x");
            keyClick(Qt.Key_Y);
            compare(edits.signalArguments[1][0], "xy", "the whole text each time");
            compare(field.border.width, 2);
            compare(field.border.color, Qt.color("#caf7aa"));
        }

        // Nothing reads a secret's text while the owner types: it raises no
        // edits, and tells only its length.
        function test_a_secret_field_raises_no_edits() {
            const field = createTemporaryObject(fieldComponent, host, { secret: true });
            edits.target = field;
            edits.clear();
            mouseClick(field);
            keyClick(Qt.Key_X);
            keyClick(Qt.Key_Y);
            compare(edits.count, 0);
            compare(field.length, 2);
            compare(findChild(field, "input").maximumLength, 1024, "the room reserved for it");
        }

        function test_clearing_a_secret_empties_the_field() {
            const secret = createTemporaryObject(secretComponent, host);
            mouseClick(findChild(secret, "field"));
            keyClick(Qt.Key_Q);
            keyClick(Qt.Key_W);
            compare(secret.length, 2);
            verify(findChild(secret, "copy").enabled);
            secret.clear_secret();
            compare(secret.length, 0);
            verify(!findChild(secret, "copy").enabled);
            keyClick(Qt.Key_E);
            compare(secret.length, 1, "the field takes typing again");
        }

        function test_revealing_keeps_text_cursor_and_focus() {
            const field = createTemporaryObject(fieldComponent, host, { secret: true });
            const input = findChild(field, "input");
            compare(input.echoMode, TextInput.Password);
            mouseClick(field);
            keyClick(Qt.Key_A); keyClick(Qt.Key_B); keyClick(Qt.Key_C);
            keyClick(Qt.Key_Left);
            field.revealed = true;
            compare(input.echoMode, TextInput.Normal);
            compare(field.text, "abc");
            compare(input.cursorPosition, 2);
            verify(field.inputFocused);
        }

        function test_disabled_field_refuses_focus_and_typing() {
            const field = createTemporaryObject(fieldComponent, host, { enabled: false, text: "kept" });
            edits.target = field;
            edits.clear();
            mouseClick(field);
            keyClick(Qt.Key_Z);
            verify(!field.inputFocused);
            compare(field.text, "kept");
            compare(edits.count, 0);
        }

        function test_copy_button_follows_the_text() {
            const secret = createTemporaryObject(secretComponent, host);
            const copy = findChild(secret, "copy");
            verify(!copy.enabled);
            verify(!copy.activeFocusOnTab, "an empty field's copy button takes no focus");
            mouseClick(findChild(secret, "field"));
            keyClick(Qt.Key_Q);
            verify(copy.enabled, "typing one character enables it at once");
        }

        // A greyed icon button is drawn as every greyed button: no stroke
        // of it has the bright accent an enabled one shows.
        function test_greyed_icon_buttons_are_drawn_greyed() {
            const bright = (image, button) => {
                let found = 0;
                for (let x = 0; x < button.width; ++x) {
                    for (let y = 0; y < button.height; ++y) {
                        const c = image.pixel(x, y);
                        if (c.g > 0.85 && c.r > 0.65 && c.b < 0.8) ++found;
                    }
                }
                return found;
            };
            const secret = createTemporaryObject(secretComponent, host);
            const copy = findChild(secret, "copy");
            const eye = findChild(secret, "eye");
            waitForRendering(secret);
            compare(bright(grabImage(copy), copy), 0, "the empty field's copy button is greyed");
            verify(bright(grabImage(eye), eye) > 0, "the enabled eye is drawn bright");
            secret.text = "typed";
            waitForRendering(secret);
            verify(bright(grabImage(copy), copy) > 0, "with text to copy it is bright");
            secret.enabled = false;
            waitForRendering(secret);
            compare(bright(grabImage(copy), copy), 0);
            compare(bright(grabImage(eye), eye), 0, "a disabled field's eye is greyed too");
        }

        function test_eye_flips_revealed_only_while_enabled() {
            const secret = createTemporaryObject(secretComponent, host, { text: "0123456789abcdef" });
            const eye = findChild(secret, "eye");
            const input = findChild(findChild(secret, "field"), "input");
            mouseClick(eye);
            verify(secret.revealed);
            verify(eye.activeFocus);
            compare(input.echoMode, TextInput.Normal);
            keyClick(Qt.Key_Space);
            verify(!secret.revealed);
            keyClick(Qt.Key_Return);
            verify(secret.revealed);
            secret.enabled = false;
            mouseClick(eye);
            eye.activate();
            verify(secret.revealed, "a disabled field stays as it is");
            compare(input.echoMode, TextInput.Normal);
            verify(!findChild(secret, "copy").enabled);
        }

        function test_row_geometry_data() {
            return [
                { tag: "minimum width", width: 280, height: 42, field: 180, fieldHeight: 42 },
                { tag: "wider row grows the field", width: 400, height: 42, field: 300, fieldHeight: 42 },
                { tag: "low component", width: 280, height: 30, field: 180, fieldHeight: 40 },
            ];
        }
        function test_row_geometry(data) {
            const secret = createTemporaryObject(secretComponent, host, { width: data.width, height: data.height });
            const field = findChild(secret, "field");
            const eye = findChild(secret, "eye");
            const copy = findChild(secret, "copy");
            compare(field.width, data.field);
            compare(field.height, data.fieldHeight);
            compare(eye.width, 42);
            compare(copy.width, 42);
            compare(eye.height, data.height);
            compare(eye.x, data.field + 8);
            compare(copy.x, data.field + 58);
            compare(field.y, 0);
            compare(eye.y, 0);
        }
    }
}
