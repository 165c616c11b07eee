// A drag source for end-to-end checks of file drops: a 120x120 window at (0, 0) named
// "drag-source" that starts dragging its arguments as file URLs when pressed, and prints
// "drag-source: ready" once shown and "drag-source: done <action>" when the drag has ended and
// its last messages have reached the X server.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class Source : public QWidget {
public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        // The drop message is still in the X output buffer when exec returns; a test that ends
        // this program on "done" must not lose it.
        QGuiApplication::sync();
        std::printf("drag-source: done %d\n", static_cast<int>(action));
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
    Source w(urls);
    w.setWindowTitle("drag-source");
    w.setWindowFlags(Qt::FramelessWindowHint);
    w.setGeometry(0, 0, 120, 120);
    w.show();
    QTimer::singleShot(0, [] {
        std::printf("drag-source: ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
