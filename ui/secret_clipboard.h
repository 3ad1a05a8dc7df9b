#pragma once
// Puts a secret on the system clipboard for the owner and takes it off
// again after a while, so that a copied API secret does not linger there.
// The clipboard is cleared only if it still holds that secret: whatever the
// owner copied since is left alone.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace bw {

// Runs `fire` once after `delay` on the UI thread. The real one is a Qt
// single-shot timer; tests pass one they fire by hand.
using ClipboardClearScheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

class SecretClipboard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  static constexpr std::chrono::milliseconds kClearAfter{30'000};

  explicit SecretClipboard(QObject* parent = nullptr);
  SecretClipboard(ClipboardClearScheduler scheduler, QObject* parent = nullptr);
  // A secret still on the clipboard leaves with the window: a clipboard
  // manager would otherwise keep it after the application has gone.
  ~SecretClipboard() override;
  SecretClipboard(const SecretClipboard&) = delete;
  SecretClipboard& operator=(const SecretClipboard&) = delete;

  // Copies `text` as plain text and schedules the clear. A later copy
  // restarts the wait; an empty text copies nothing.
  Q_INVOKABLE void copy_secret(const QString& text);

 private:
  void clear_if_still_held(std::uint64_t generation);

  ClipboardClearScheduler scheduler_;
  // Only a digest of the copied secret is kept, to recognise it later.
  QByteArray digest_;
  std::uint64_t generation_ = 0;
};

}  // namespace bw
