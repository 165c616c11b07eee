/*
 * Defines the page scheme and the two gates around it. The interceptor blocks every request that
 * is not on the page origin and is not a data: or blob: URL. The scheme handler answers GET
 * requests on that origin from the asset table. register_page_scheme has to run before the
 * application object exists, and the handler and guard are then installed on the profile.
 * restrict_page_settings is applied to each page so that local files and remote addresses stay out
 * of reach.
 */
#include "shell/scheme.h"

#include <QBuffer>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace shell {

void register_page_scheme() {
    QWebEngineUrlScheme scheme(kScheme);
    // Host syntax gives the URL a host that is_page_url can compare with kHost. With no default
    // port, any explicit port fails that check.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // A plain scheme. CorsEnabled only lets pages read their own files with XMLHttpRequest
    // (sounds, atlases); no local access, no secure-context privileges, no CSP bypass.
    scheme.setFlags(QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString page_url(const std::string& page) {
    return QStringLiteral("%1://%2/%3").arg(kScheme, kHost, QString::fromStdString(page));
}

bool is_page_url(const QUrl& url) {
    // All four parts must match, so a URL on the same host with an explicit port or with user info
    // is rejected.
    return url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kHost) &&
           url.port() == -1 && url.userInfo().isEmpty();
}

bool request_allowed(const QUrl& url) {
    const QString s = url.scheme();
    // data: and blob: pass on their scheme alone. Every other scheme, http and file included, is
    // blocked.
    return is_page_url(url) || s == QLatin1String("data") || s == QLatin1String("blob");
}

void restrict_page_settings(QWebEngineSettings* s) {
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
}

void RequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!request_allowed(info.requestUrl())) info.block(true);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // Anything other than GET is denied even on the page origin, so the table is only ever read.
    if (!is_page_url(url) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    std::string path = url.path(QUrl::FullyDecoded).toStdString();
    // An empty path or a bare slash maps to /index.html, so the origin's root URL serves the index
    // page.
    if (path.empty() || path == "/") path = "/index.html";
    auto body = table_->read(path);
    if (!body) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer is parented to the job and is freed with it. QByteArray(data, size) copies the
    // bytes, so the reply does not depend on how long body lives.
    auto* buf = new QBuffer(job);
    buf->setData(QByteArray(body->data(), static_cast<qsizetype>(body->size())));
    buf->open(QIODevice::ReadOnly);
    const std::string_view type = AssetTable::content_type(path);
    job->reply(QByteArray(type.data(), static_cast<qsizetype>(type.size())), buf);
}

}  // namespace shell
