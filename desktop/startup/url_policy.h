#pragma once
// The window loads nothing from the network: its code comes from the
// compiled resources (and Qt's own modules on disk), and every URL that a
// binding produces, such as an image source built from outside data, must
// name a compiled resource. Anything else becomes the empty URL, which
// loads nothing.

#include <QQmlAbstractUrlInterceptor>
#include <QUrl>

namespace bw {

QUrl admit_window_url(const QUrl& url, QQmlAbstractUrlInterceptor::DataType type);

class WindowUrlPolicy final : public QQmlAbstractUrlInterceptor {
 public:
  QUrl intercept(const QUrl& url, DataType type) override { return admit_window_url(url, type); }
};

}  // namespace bw
