/*
 * Fetches one URL per call through a QNetworkAccessManager and hands the outcome to `done` as a
 * Response. fetch sets up the request: strict URL parsing, a transfer timeout, a cache policy,
 * redirects only to schemes no less safe, and optional extra authorities. It then watches download
 * progress to abort a body past maxBytes. On finished it sorts the reply into a body, an HTTP
 * status error or a transport error. The shared `tooLarge` flag links the two handlers, since an
 * aborted reply still ends in finished.
 */
#include "platform/qt/QtUpdateFeed.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

namespace lumivane::qt {

namespace {

// An HTTP error status arrives as an error too, after the whole response.
bool isHttpStatusError(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A reply with no status, as with a failed connection, or a status below 400 is never treated as
  // an HTTP error, whatever error() reports.
  if (!status.isValid() || status.toInt() < 400) return false;
  const auto error = reply.error();
  return (error >= QNetworkReply::ContentAccessDenied &&
          error <= QNetworkReply::UnknownContentError) ||
         error == QNetworkReply::ProtocolInvalidOperationError ||
         (error >= QNetworkReply::InternalServerError &&
          error <= QNetworkReply::UnknownServerError);
}

// The status line's reason, preceded by a blank, for a dialog: the server chose it, so only
// printable ASCII and not much of it.
std::string reasonPhrase(const QNetworkReply& reply) {
  const QByteArray raw = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  std::string reason;
  // At most 60 bytes are kept, then any non-printable byte is dropped, so the result can be
  // shorter; a reason of "Not Found" gives " Not Found".
  for (char c : raw.trimmed().left(60))
    if (c >= 0x20 && c < 0x7f) reason += c;
  return reason.empty() ? "" : " " + reason;
}

}  // namespace

QtUpdateFeed::QtUpdateFeed(QObject* context, QList<QSslCertificate> extraAuthoritiesForTest)
    : manager_(std::make_unique<QNetworkAccessManager>(context)),
      extraAuthorities_(std::move(extraAuthoritiesForTest)) {}

QtUpdateFeed::~QtUpdateFeed() = default;

void QtUpdateFeed::fetch(const Request& request, std::function<void(Response)> done) {
  QNetworkRequest httpRequest(QUrl(QString::fromStdString(request.address), QUrl::StrictMode));
  // Seconds become whole milliseconds: 2.5 gives 2500.
  httpRequest.setTransferTimeout(static_cast<int>(request.timeoutSeconds * 1000));
  httpRequest.setAttribute(
      QNetworkRequest::CacheLoadControlAttribute,
      request.ignoreCache ? QNetworkRequest::AlwaysNetwork : QNetworkRequest::PreferNetwork);
  httpRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::NoLessSafeRedirectPolicy);
  if (!extraAuthorities_.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraAuthorities_);
    httpRequest.setSslConfiguration(tls);
  }

  QNetworkReply* reply = manager_->get(httpRequest);
  const qint64 limit = static_cast<qint64>(request.maxBytes);
  auto tooLarge = std::make_shared<bool>(false);
  // A maxBytes of 0 means no limit: the progress watch is never connected.
  if (limit > 0) {
    // Stop a body that grows past its limit as it arrives, not once it is all in memory.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, limit, tooLarge](qint64 received, qint64) {
                       // Progress signals that arrive after the abort return here, so abort runs
                       // once.
                       if (received <= limit || *tooLarge) return;
                       *tooLarge = true;
                       reply->abort();
                     });
  }
  QObject::connect(
      reply, &QNetworkReply::finished, reply,
      [reply, tooLarge, acceptErrorPages = request.acceptErrorPages, done = std::move(done)] {
        // Deferred deletion, because the reply is still emitting the signal that runs this
        // handler.
        reply->deleteLater();
        Response response;
        // Checked first: an aborted reply ends with OperationCanceledError, which would otherwise
        // show as a transport error.
        if (*tooLarge) {
          response.error = "The download is larger than allowed.";
        } else if (reply->error() == QNetworkReply::NoError ||
                   (acceptErrorPages && isHttpStatusError(*reply))) {
          const QByteArray body = reply->readAll();
          response.body = body.toStdString();
        } else if (isHttpStatusError(*reply)) {
          // The status is recorded only on this branch; an accepted error page returns its body
          // with httpStatus left at its default.
          response.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
          response.error = "The server answered " + std::to_string(response.httpStatus) +
                           reasonPhrase(*reply) + ".";
        } else {
          response.error = reply->errorString().toStdString();
        }
        done(std::move(response));
      });
}

}  // namespace lumivane::qt
