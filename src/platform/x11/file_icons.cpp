// File-type icons from the desktop's icon theme (the same lookup the file manager makes), else the
// toolkit style's generic file or folder icon.
// QIcon and QPixmap may only be used on the GUI thread, so the drawing always happens there.
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QPixmap>
#include <QStyle>
#include <QThread>

#include <cstring>

#include "platform/file_icons.h"

namespace platform {
namespace {

int large_icon_size() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()); app && app->style())
        return app->style()->pixelMetric(QStyle::PM_LargeIconSize);
    return 32;
}

base::Result<IconPixels> draw_icon(const std::string& path, bool by_extension) {
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    QMimeDatabase db;
    QMimeType mime;
    bool folder = false;
    if (by_extension) {
        mime = db.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    } else {
        QFileInfo info(file);
        if (!info.exists()) return base::err("no such file");
        folder = info.isDir();
        // A folder has no content to sniff; a file is judged by its bytes first.
        mime = db.mimeTypeForFile(info, folder ? QMimeDatabase::MatchDefault : QMimeDatabase::MatchContent);
    }
    QIcon icon;
    if (mime.isValid()) {
        icon = QIcon::fromTheme(mime.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    }
    // A desktop without an icon theme still gets a picture: the style's plain file or folder.
    if (icon.isNull()) {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()); app && app->style())
            icon = app->style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    const std::string type = mime.isValid() ? mime.name().toStdString() : std::string("unknown file type");
    if (icon.isNull()) return base::err("no icon for " + type);
    const int size = large_icon_size();
    QPixmap pixmap = icon.pixmap(QSize(size, size), 1.0);
    if (pixmap.isNull()) return base::err("icon cannot be drawn: " + type);
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return base::err("icon cannot be drawn: " + type);
    IconPixels out;
    out.width = static_cast<uint32_t>(image.width());
    out.height = static_cast<uint32_t>(image.height());
    const std::size_t row = std::size_t(out.width) * 4;
    out.rgba.resize(row * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.rgba.data() + row * y, image.constScanLine(static_cast<int>(y)), row);
    return out;
}

}  // namespace

base::Result<IconPixels> file_type_icon_blocking(const std::string& path, bool by_extension) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !qobject_cast<QGuiApplication*>(app)) return base::err("no GUI application");
    if (QThread::currentThread() == app->thread()) return draw_icon(path, by_extension);
    base::Result<IconPixels> result = base::err("GUI thread did not answer");
    QMetaObject::invokeMethod(
        app, [&] { result = draw_icon(path, by_extension); }, Qt::BlockingQueuedConnection);
    return result;
}

}  // namespace platform
