/*
 * Copying stores a digest, raises the generation and schedules a clear carrying that generation.
 * When the clear runs, it acts only if the generation is still current and the clipboard text
 * hashes to the stored digest.
 */
#include "secret_clipboard.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QTimer>

#include <utility>

namespace bw {
namespace {

QByteArray digest_of(const QString& text) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

}  // namespace

SecretClipboard::SecretClipboard(QObject* parent)
    : QObject(parent),
      scheduler_([this](std::chrono::milliseconds delay, std::function<void()> fire) {
        // With `this` as context, Qt drops the pending call once the object is destroyed.
        QTimer::singleShot(delay, this, std::move(fire));
      }) {}

SecretClipboard::SecretClipboard(ClipboardClearScheduler scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {}

SecretClipboard::~SecretClipboard() { clear_if_still_held(generation_); }

void SecretClipboard::copy_secret(const QString& text) {
  if (text.isEmpty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  clipboard->setText(text, QClipboard::Clipboard);
  digest_ = digest_of(text);
  // After two copies the first timer brings 1 while the member holds 2, so it does nothing.
  const std::uint64_t generation = ++generation_;
  scheduler_(kClearAfter, [this, generation] { clear_if_still_held(generation); });
}

void SecretClipboard::clear_if_still_held(std::uint64_t generation) {
  // A later copy has its own clear.
  if (generation != generation_ || digest_.isEmpty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard != nullptr && digest_of(clipboard->text(QClipboard::Clipboard)) == digest_) {
    clipboard->clear(QClipboard::Clipboard);
  }
  // Forgotten even when the clipboard held something else, so the destructor then has nothing to
  // clear.
  digest_.clear();
}

}  // namespace bw
