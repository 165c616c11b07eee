// The freedesktop trash through Qt, which writes the .trashinfo record and picks the right Trash
// folder for the item's volume.
#include <QFile>
#include <QString>

#include "platform/trash.h"

namespace mewlark::platform {
namespace {

class DesktopTrash final : public Trash {
public:
    shell::Result<void> move_to_trash(const std::filesystem::path& absolute) override {
        QFile item(QString::fromStdString(absolute.string()));
        if (item.moveToTrash()) return {};
        QString why = item.errorString();
        if (why.isEmpty()) why = QStringLiteral("cannot move to trash");
        return shell::err(why.toStdString());
    }
};

}  // namespace

Trash& desktop_trash() {
    static DesktopTrash trash;
    return trash;
}

}  // namespace mewlark::platform
