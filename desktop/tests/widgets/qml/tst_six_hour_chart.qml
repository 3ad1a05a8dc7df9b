import QtQuick
import QtTest
import QtQuick.Layouts
import Brackenway.Ui

// The six-hour chart at W = 200: placement, the empty note, selection by
// pointer, focus and keys, and what a model change keeps.
Item {
    id: host
    width: 400
    height: 400
    property int passedOn: 0
    Keys.onPressed: (event) => { host.passedOn += 1; }

    ListModel { id: three }
    ListModel { id: other }
    Component {
        id: chartComponent
        SixHourChart { width: 200; title: "Six-hour delivery"; axis_caption: "Relative rate" }
    }

    function fill(model, rows) {
        model.clear();
        for (const row of rows) {
            model.append({ value_text: row[0], key: row[1], aux_text: "", x_per_mille: row[2], y_per_mille: row[3] });
        }
    }

    TestCase {
        name: "SixHourChart"
        when: windowShown

        function points(chart) {
            const plot = findChild(chart, "plot");
            const found = [];
            for (let i = 0; i < plot.children.length; ++i) {
                if (plot.children[i].x_per_mille !== undefined) found.push(plot.children[i]);
            }
            return found;
        }
        function readouts(chart) {
            const found = [];
            const walk = (item) => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i];
                    if (child.objectName === "readout") found.push(child);
                    walk(child);
                }
            };
            walk(chart);
            return found;
        }
        function make(rows) {
            host.fill(three, rows);
            host.passedOn = 0;
            return createTemporaryObject(chartComponent, host, { samples: three });
        }

        function test_empty_chart_has_axes_labels_and_the_note() {
            const chart = make([]);
            compare(points(chart).length, 0);
            compare(readouts(chart).length, 0);
            verify(findChild(chart, "empty note").item !== null);
            compare(findChild(chart, "time axis").width, 132);
            compare(findChild(chart, "end label").x, 146);
            compare(findChild(chart, "start label").text, "6h ago");
            three.append({ value_text: "1 MH/s", key: "a", aux_text: "", x_per_mille: 0, y_per_mille: 0 });
            verify(!findChild(chart, "empty note").active, "the first row drops the note");
        }

        function test_placement_data() {
            return [
                { tag: "top right", x: 1000, y: 1000, left: 164, top: 6 },
                { tag: "on the time axis", x: 0, y: 0, left: 32, top: 92 },
                { tag: "beyond the axis end", x: 1200, y: 500, left: 190.4, top: 49 },
            ];
        }
        function test_placement(data) {
            const chart = make([["v", "k", data.x, data.y]]);
            const point = points(chart)[0];
            fuzzyCompare(point.x, data.left, 0.001);
            fuzzyCompare(point.y, data.top, 0.001);
            compare(point.width, 10);
        }

        function test_single_row_keys() {
            const chart = make([["5 MH/s", "only", 500, 500]]);
            const point = points(chart)[0];
            point.forceActiveFocus();
            chart.selected_sample_key = "";
            keyClick(Qt.Key_Left);
            keyClick(Qt.Key_Right);
            compare(chart.selected_sample_key, "");
            compare(host.passedOn, 2, "arrows at the ends pass on");
            keyClick(Qt.Key_Space);
            compare(chart.selected_sample_key, "only");
            chart.selected_sample_key = "";
            keyClick(Qt.Key_Return);
            compare(chart.selected_sample_key, "only");
        }

        function test_arrows_move_the_selection_not_the_focus() {
            const chart = make([["1", "a", 0, 100], ["2", "b", 500, 500], ["3", "c", 1000, 900]]);
            const p = points(chart);
            p[0].forceActiveFocus();
            compare(chart.selected_sample_key, "a", "gaining focus selects");
            keyClick(Qt.Key_Right);
            compare(chart.selected_sample_key, "b");
            keyClick(Qt.Key_Right);
            compare(chart.selected_sample_key, "b", "the focus stayed on the first point");
            verify(p[0].activeFocus);
            compare(p[0].border.width, 2);
            keyClick(Qt.Key_Space);
            compare(chart.selected_sample_key, "a");
            keyClick(Qt.Key_Left);
            compare(chart.selected_sample_key, "a");
            compare(host.passedOn, 1);
        }

        function test_tab_walks_the_points_in_model_order() {
            const chart = make([["1", "a", 900, 100], ["2", "b", 100, 500], ["3", "c", 500, 900]]);
            const p = points(chart);
            p[0].forceActiveFocus();
            keyClick(Qt.Key_Tab);
            verify(p[1].activeFocus, "model order, not screen order");
            compare(chart.selected_sample_key, "b");
            keyClick(Qt.Key_Backtab);
            verify(p[0].activeFocus);
            compare(chart.selected_sample_key, "a");
        }

        function test_hover_click_and_colours() {
            const chart = make([["1", "a", 0, 100], ["2", "b", 500, 500], ["3", "c", 1000, 900]]);
            const p = points(chart);
            for (const point of p) {
                mouseMove(point, 5, 5);
                compare(chart.selected_sample_key, point.key);
            }
            mouseMove(host, 390, 390);
            compare(chart.selected_sample_key, "c", "leaving keeps the selection");
            mouseClick(p[1], 5, 5);
            verify(p[1].activeFocus);
            compare(p[1].border.width, 2);
            compare(p[1].color, Qt.color("#eef4ee"), "selected wins over hover and focus");
            mouseMove(host, 390, 390);
            compare(p[0].color, Qt.color("#95ce99"));
        }

        function test_selection_from_outside_and_readouts() {
            const chart = make([["1 MH/s", "a", 0, 100], ["2 MH/s", "b", 500, 500], ["3 MH/s", "c", 1000, 900]]);
            const p = points(chart);
            chart.selected_sample_key = "b";
            compare(p[1].color, Qt.color("#eef4ee"));
            const r = readouts(chart);
            compare(r.length, 3);
            verify(!r[0].visible);
            verify(r[1].visible);
            compare(r[1].text, "Selected: 2 MH/s");
            const height = chart.implicitHeight;
            chart.selected_sample_key = "nothing";
            verify(!r[1].visible);
            compare(chart.implicitHeight, height, "hidden read-outs keep their rows");
            chart.selected_sample_key = "b";
            three.remove(1);
            for (const point of points(chart)) verify(!Qt.colorEqual(point.color, "#eef4ee"));
            for (const readout of readouts(chart)) verify(!readout.visible);
        }

        function test_duplicate_keys_both_show_selected() {
            const chart = make([["1", "same", 0, 0], ["2", "same", 1000, 1000]]);
            chart.selected_sample_key = "same";
            for (const point of points(chart)) compare(point.color, Qt.color("#eef4ee"));
            for (const readout of readouts(chart)) verify(readout.visible);
        }

        function test_model_changes_keep_or_drop_focus() {
            const chart = make([["1", "a", 0, 100], ["2", "b", 500, 500]]);
            const first = points(chart)[0];
            first.forceActiveFocus();
            three.append({ value_text: "3", key: "c", aux_text: "", x_per_mille: 900, y_per_mille: 900 });
            compare(points(chart).length, 3);
            verify(first.activeFocus, "a row appended to the same model keeps the focused point");
            host.fill(other, [["x", "x", 0, 0]]);
            chart.samples = other;
            for (const point of points(chart)) verify(!point.activeFocus);
        }

        function test_accessible_labels() {
            const chart = make([["1", "a", 0, 100], ["2", "b", 500, 500], ["3", "c", 1000, 900]]);
            const p = points(chart);
            compare(p[2].Accessible.name, "Six-hour delivery sample 3 of 3");
            compare(p[2].Accessible.description, "3");
            compare(chart.Accessible.name, "Six-hour delivery. Six-hour bounded chart. Use Tab, Left Arrow, "
                    + "Right Arrow, Space or Enter to select a textual sample.");
            three.remove(1, 2);
            compare(points(chart)[0].Accessible.name, "Six-hour delivery sample 1 of 1");
        }
    }
}
