#include "desktop/view_models/history_rows.h"

#include <optional>
#include <string>

#include "core/listing/price_units.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/rig_price_text.h"

namespace bw {
namespace {

enum Role : int { kDetail = Qt::UserRole + 1, kKey, kRig, kState, kCompleted, kKind };

QString view_state_word(std::uint8_t state) {
  switch (state) {
    case kHistoryLoaded:
      return QStringLiteral("ready");
    case kHistoryRefreshFailed:
      return QStringLiteral("failed-retaining");
    default:
      return QStringLiteral("closed");
  }
}

// The rig as the execution recorded it, priced per its unit at its
// advertised rate; none when it recorded either not.
std::optional<KnownRig> recorded_rig(const HistoryRow& entry) {
  if (entry.price_unit.empty() || entry.advertised_capacity.empty() || entry.advertised_unit.empty()) {
    return std::nullopt;
  }
  KnownRig rig{entry.rig_id, {}};
  rig.prices = {{entry.currency, entry.new_price, entry.price_unit}};
  rig.advertised = HashrateReading{entry.advertised_capacity, entry.advertised_unit, "", false};
  return rig;
}

// The row's detail with the display estimates of its amounts; a price
// change, written without a unit where the row was built, is written per
// the rig's unit with the USD a listing day of the rig makes.
std::string shown_detail(const HistoryRow& entry, const RatesReading& rates, const KnownRigList& known,
                         const std::string& display) {
  const std::string plain = price_change_text(entry.previous_price, entry.new_price, entry.currency);
  const std::size_t at = entry.new_price.empty() ? std::string::npos : entry.detail.find(plain);
  if (at == std::string::npos) return format_display_amount(rates, entry.detail, display);
  const std::string before = format_display_amount(rates, entry.detail.substr(0, at), display);
  const std::string after = format_display_amount(rates, entry.detail.substr(at + plain.size()), display);
  // The rig's day is valued at the rate the execution recorded, so the row
  // reads the same from the first frame after a restart as after the rigs
  // are read again; by the rig read now only when it recorded none. The
  // unit is the execution's; the rig's own when it recorded none.
  const std::optional<KnownRig> recorded = recorded_rig(entry);
  const KnownRig* rig = recorded ? &*recorded : find_known_rig(known, entry.rig_id);
  const std::string rig_unit = rig == nullptr ? std::string() : rig_price_unit(*rig, entry.currency);
  const std::string unit = entry.price_unit.empty() ? rig_unit : shown_hash_unit(entry.price_unit);
  if (unit.empty()) return format_display_amount(rates, entry.detail, display);
  // Valued per the rig's day only while the rig is priced per the same unit.
  if (unit == rig_unit) {
    return before + rig_price_change_text(rates, rig, entry.previous_price, entry.new_price, entry.currency, "USD") +
           after;
  }
  return before +
         format_display_amount(
             rates, price_change_per_day_text(entry.previous_price, entry.new_price, entry.currency, unit), display) +
         after;
}

// The property's model, or a new one owned by the window when it holds none
// of this kind.
template <class Page, class Getter, class Setter>
void patch_or_install(Page& window, Getter get, Setter set, std::vector<HistoryEntryRow> rows) {
  if (patch_history_rows((window.*get)(), rows)) return;
  auto* model = new HistoryEntryRowModel(&window);
  model->patch_in_place(std::move(rows));
  (window.*set)(model);
}

}  // namespace

QHash<int, QByteArray> HistoryEntryRow::role_names() {
  return {{kDetail, "detail"}, {kKey, "key"},           {kRig, "rig"},
          {kState, "state"},   {kCompleted, "completed"}, {kKind, "kind"}};
}

QVariant HistoryEntryRow::field(int role) const {
  switch (role) {
    case kDetail:
      return detail;
    case kKey:
      return key;
    case kRig:
      return rig;
    case kState:
      return state;
    case kCompleted:
      return completed;
    case kKind:
      return kind;
    default:
      return {};
  }
}

std::vector<HistoryEntryRow> build_history_entry_rows(const std::vector<HistoryRow>& entries,
                                                      const RatesReading& rates, const QString& display_currency,
                                                      const KnownRigList& known) {
  const std::string display = display_currency.toStdString();
  std::vector<HistoryEntryRow> rows;
  rows.reserve(entries.size());
  for (const HistoryRow& entry : entries) {
    rows.push_back({text_of(shown_detail(entry, rates, known, display)),
                    text_of(entry.key),
                    text_of(entry.rig_label), text_of(entry.state), text_of(entry.completed), text_of(entry.title)});
  }
  return rows;
}

bool patch_history_rows(QObject* object, std::vector<HistoryEntryRow> rows) {
  auto* model = dynamic_cast<HistoryEntryRowModel*>(object);
  if (model == nullptr) return false;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const int i = static_cast<int>(n);
    HistoryEntryRow& row = rows[n];
    if (i < model->rowCount() && model->rows()[n].key == row.key) {
      model->set_row(i, std::move(row));
      continue;
    }
    int found = -1;
    for (int j = i + 1; j < model->rowCount(); ++j) {
      if (model->rows()[static_cast<std::size_t>(j)].key == row.key) {
        found = j;
        break;
      }
    }
    if (found >= 0) {
      model->move_row_up(found, i);
      model->set_row(i, std::move(row));
    } else {
      model->insert_row(i, std::move(row));
    }
  }
  if (model->rowCount() > static_cast<int>(rows.size())) {
    model->remove_rows(static_cast<int>(rows.size()), model->rowCount() - 1);
  }
  return true;
}

void apply_history_view(WindowModel& window, const HistoryView& view, const RatesReading& rates,
                        const KnownRigList& known) {
  const QString display = window.shell().display_currency();
  patch_or_install(window.history(), &HistoryModel::history_price_rows, &HistoryModel::set_history_price_rows,
                   build_history_entry_rows(view.price_rows, rates, display, known));
  patch_or_install(window.history(), &HistoryModel::history_automation_rows, &HistoryModel::set_history_automation_rows,
                   build_history_entry_rows(view.automation_rows, rates, display));
  patch_or_install(window.history(), &HistoryModel::history_review_rows, &HistoryModel::set_history_review_rows,
                   build_history_entry_rows(view.review_rows, rates, display));
  patch_or_install(window.history(), &HistoryModel::activity_rows, &HistoryModel::set_activity_rows,
                   build_history_entry_rows(view.activity_rows, rates, display, known));
  window.history().set_activity_state(view_state_word(view.load_state));
  window.history().set_activity_status_text(text_of(view.notice));
  window.history().set_price_history_more_available(view.more_price);
  window.history().set_automation_history_more_available(view.more_automation);
  window.history().set_activity_more_available(view.more_activity);
  window.history().set_history_count_text(QString::number(view.revision));
}

}  // namespace bw
