#include "desktop/view_models/history_rows.h"

#include <string>

namespace bw {
namespace {

enum Role : int { kDetail = Qt::UserRole + 1, kKey, kRig, kState, kCompleted, kKind };

QString text_of(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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

// The property's model, or a new one owned by the window when it holds none
// of this kind.
template <class Getter, class Setter>
void patch_or_install(WindowModel& window, Getter get, Setter set, std::vector<HistoryEntryRow> rows) {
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
                                                      const RatesReading& rates, const QString& display_currency) {
  const std::string display = display_currency.toStdString();
  std::vector<HistoryEntryRow> rows;
  rows.reserve(entries.size());
  for (const HistoryRow& entry : entries) {
    rows.push_back({text_of(format_display_amount(rates, entry.detail, display)), text_of(entry.key),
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

void apply_history_view(WindowModel& window, const HistoryView& view, const RatesReading& rates) {
  const QString display = window.display_currency();
  patch_or_install(window, &WindowModel::history_price_rows, &WindowModel::set_history_price_rows,
                   build_history_entry_rows(view.price_rows, rates, display));
  patch_or_install(window, &WindowModel::history_automation_rows, &WindowModel::set_history_automation_rows,
                   build_history_entry_rows(view.automation_rows, rates, display));
  patch_or_install(window, &WindowModel::history_review_rows, &WindowModel::set_history_review_rows,
                   build_history_entry_rows(view.review_rows, rates, display));
  patch_or_install(window, &WindowModel::activity_rows, &WindowModel::set_activity_rows,
                   build_history_entry_rows(view.activity_rows, rates, display));
  window.set_activity_state(view_state_word(view.load_state));
  window.set_activity_status_text(text_of(view.notice));
  window.set_price_history_more_available(view.more_price);
  window.set_automation_history_more_available(view.more_automation);
  window.set_activity_more_available(view.more_activity);
  window.set_history_count_text(QString::number(view.revision));
}

}  // namespace bw
