#pragma once
// The GUI application some Qt classes need (drag events, queued calls); without a display it
// runs on the offscreen platform. Made once, lives for the test process.
#include <QCoreApplication>
#include <QGuiApplication>

namespace mewlark::test {

inline void ensure_gui() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "mewlark_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

}  // namespace mewlark::test
