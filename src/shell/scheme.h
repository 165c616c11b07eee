#pragma once
// The page scheme: mewlark://localhost/ served from the embedded table, and the one origin pages
// may load anything from.
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <string>

#include "shell/config.h"

class QWebEngineSettings;

namespace shell {

inline constexpr const char* kScheme = "mewlark";
inline constexpr const char* kHost = "localhost";

// Before the application object exists.
void register_page_scheme();
QString page_url(const std::string& page);
// mewlark://localhost/ and nothing else.
bool is_page_url(const QUrl& url);
// What a page may load: its own origin, and data: and blob: URLs it makes itself.
bool request_allowed(const QUrl& url);
// Turns off every way a page could reach local files or outside addresses.
void restrict_page_settings(QWebEngineSettings* s);

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetTable* table, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), table_(table) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable* table_;
};

// Refuses every request of the profile that request_allowed refuses.
class RequestGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

}  // namespace shell
