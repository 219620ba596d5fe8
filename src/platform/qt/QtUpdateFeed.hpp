#pragma once

#include <QList>
#include <QSslCertificate>
#include <memory>

#include "ports/UpdateFeed.hpp"

class QNetworkAccessManager;
class QObject;

namespace lumivane::qt {

// The update feed over Qt Network. A response whose HTTP status is an error carries its body
// (an error page) only when the request accepts error pages; a transfer that fails, times out
// or grows past its limit has none.
class QtUpdateFeed final : public UpdateFeed {
 public:
  // Answers are delivered in `context`'s thread. `extraAuthoritiesForTest` are trusted beside
  // the system's authorities; the program passes none.
  explicit QtUpdateFeed(QObject* context, QList<QSslCertificate> extraAuthoritiesForTest = {});
  ~QtUpdateFeed() override;

  void fetch(const Request& request, std::function<void(Response)> done) override;

 private:
  std::unique_ptr<QNetworkAccessManager> manager_;
  QList<QSslCertificate> extraAuthorities_;
};

}  // namespace lumivane::qt
