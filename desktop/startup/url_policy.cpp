#include "desktop/startup/url_policy.h"

namespace bw {

QUrl admit_window_url(const QUrl& url, QQmlAbstractUrlInterceptor::DataType type) {
  const QString scheme = url.scheme();
  if (scheme == QLatin1String("qrc")) return url;
  // Qt's own QML modules load from its installation folder.
  const bool code = type == QQmlAbstractUrlInterceptor::QmlFile ||
                    type == QQmlAbstractUrlInterceptor::JavaScriptFile ||
                    type == QQmlAbstractUrlInterceptor::QmldirFile;
  if (code && url.isLocalFile()) return url;
  return QUrl();
}

}  // namespace bw
