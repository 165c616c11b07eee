// Pieces of the shell's windows that need no event loop: reloads after a render process ended,
// and file drops.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QVariant>
#include <vector>

#include "shell/window.h"
#include "gui_app.h"

namespace {

using namespace std::chrono_literals;
using Clock = shell::ReloadBackoff::Clock;

TEST(ReloadBackoff, AtOnceThenLongerWhileThePageKeepsDying) {
    shell::ReloadBackoff b;
    const Clock::time_point t0{};
    // Each crash comes 200 ms after the reload before it, as a page that dies at start-up does.
    std::vector<long long> delays;
    Clock::time_point now = t0;
    for (int i = 0; i < 10; ++i) {
        const auto d = b.next(now);
        delays.push_back(d.count());
        now += d + 200ms;
    }
    EXPECT_EQ(delays, (std::vector<long long>{0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));

    // A page that then ran for longer than the settling time is reloaded at once again.
    EXPECT_EQ(b.next(now + 30s).count(), 0);
    EXPECT_EQ(b.next(now + 30s + 29s).count(), 1000);
}

TEST(ReloadBackoff, CrashesFarApartAreEachReloadedAtOnce) {
    shell::ReloadBackoff b;
    const Clock::time_point t0{};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.next(t0 + i * 31s).count(), 0) << i;
}


struct Sent {
    QString event;
    QString payload;
};

// A drop filter whose notifications are recorded, and a widget stand-in to filter for.
class FileDrops : public testing::Test {
protected:
    void SetUp() override { mewlark::test::ensure_gui(); }
    std::vector<Sent> sent;
    QObject parent;
    shell::FileDropFilter filter{[this](const QString& e, const QString& p) { sent.push_back({e, p}); }, &parent};
    QObject target;
};

TEST_F(FileDrops, LocalFilesBecomeTheWindowsNotificationsWithFullPaths) {

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a b.txt"), QUrl("https://example.invalid/x.png"),
                   QUrl::fromLocalFile(QString::fromUtf8("/home/u/喵 100% #1?.PDF"))});
    const char* expected = "{\"paths\":[\"/tmp/a b.txt\",\"/home/u/喵 100% #1?.PDF\"]}";

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    EXPECT_TRUE(filter.eventFilter(&target, &enter));
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    EXPECT_TRUE(filter.eventFilter(&target, &move));
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    EXPECT_TRUE(filter.eventFilter(&target, &drop));
    EXPECT_TRUE(drop.isAccepted());

    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].event, "window:file-drag-enter");
    EXPECT_EQ(sent[0].payload.toStdString(), expected);
    EXPECT_EQ(sent[1].event, "window:file-drop");
    EXPECT_EQ(sent[1].payload.toStdString(), expected);
}

// Under X11 the data fetched for the drop itself sometimes comes back empty: the drop still
// delivers the files the drag showed on the way in, but never those of a drag that left.
TEST_F(FileDrops, ADropWhoseDataCameBackEmptyKeepsTheDraggedFiles) {
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
    QMimeData empty;

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(filter.eventFilter(&target, &enter));
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    EXPECT_TRUE(filter.eventFilter(&target, &drop));
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].event, "window:file-drop");
    EXPECT_EQ(sent[1].payload.toStdString(), "{\"paths\":[\"/tmp/a.txt\"]}");

    // Once dropped, or after the drag left, an empty drop is nothing.
    QDropEvent again(QPointF(6, 6), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(filter.eventFilter(&target, &again));
    QDragEnterEvent back(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(filter.eventFilter(&target, &back));
    QDragLeaveEvent leave;
    EXPECT_FALSE(filter.eventFilter(&target, &leave));
    QDropEvent late(QPointF(6, 6), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    late.ignore();
    EXPECT_FALSE(filter.eventFilter(&target, &late));
    EXPECT_FALSE(late.isAccepted());
    EXPECT_EQ(sent.size(), 3u);
}

// Drag data whose every read is counted: under X11 each read is a round trip to the drag source.
class CountedDragData : public QMimeData {
public:
    mutable int reads = 0;

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        ++reads;
        return QMimeData::retrieveData(format, type);
    }
};

// A source that stalls would freeze the window on every move if moves read the data again.
TEST_F(FileDrops, MovesUseThePathsReadOnEnteringWithoutReadingTheDataAgain) {
    CountedDragData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(filter.eventFilter(&target, &enter));
    const int on_enter = files.reads;
    EXPECT_GE(on_enter, 1);
    for (int i = 0; i < 20; ++i) {
        QDragMoveEvent move(QPoint(6 + i, 6), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        move.ignore();
        EXPECT_TRUE(filter.eventFilter(&target, &move));
        EXPECT_TRUE(move.isAccepted());
    }
    EXPECT_EQ(files.reads, on_enter);

    QDropEvent drop(QPointF(30, 6), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(filter.eventFilter(&target, &drop));
    EXPECT_GT(files.reads, on_enter);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].event, "window:file-drop");
    EXPECT_EQ(sent[1].payload.toStdString(), "{\"paths\":[\"/tmp/a.txt\"]}");

    // A drag that showed no files on entering leaves its moves to the page, still without a read.
    CountedDragData text;
    text.setText("x");
    QDragEnterEvent other(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(filter.eventFilter(&target, &other));
    const int text_reads = text.reads;
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    EXPECT_FALSE(filter.eventFilter(&target, &move));
    EXPECT_FALSE(move.isAccepted());
    EXPECT_EQ(text.reads, text_reads);
}

TEST_F(FileDrops, DragsWithoutLocalFilesAreLeftToThePage) {
    QMimeData web;
    web.setUrls({QUrl("https://example.invalid/a.png")});
    QMimeData text;
    text.setText("/etc/passwd");
    for (QMimeData* m : {&web, &text}) {
        QDropEvent drop(QPointF(1, 1), Qt::CopyAction, m, Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        EXPECT_FALSE(filter.eventFilter(&target, &drop));
        EXPECT_FALSE(drop.isAccepted());
    }
    EXPECT_TRUE(sent.empty());
}

}  // namespace
