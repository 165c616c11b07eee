#pragma once
// Page <-> host. One PageBridge per window carries invocations to the command handler and the
// shell's own operations to their table row; answers go back by the page's call id.
#include <QObject>
#include <QString>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace shell {

class AppImpl;
class WindowImpl;
class PageBridge;

// One shell operation: its name (as grants list it), where the page's bridge exposes it, the
// argument keys the page passes on, its grant, the argument check run before anything is
// touched, and the body.
struct ShellOp {
    struct Call {
        AppImpl* app;
        PageBridge& bridge;
        const Window& window;
        const Json& args;
    };
    std::string_view name;
    std::string_view page_name;
    std::string_view keys[2];
    OperationGrant grant;
    base::Result<void> (*check)(const Json& args);
    base::Result<Json> (*run)(Call& call);
};

std::span<const ShellOp> shell_operations();
const ShellOp* find_operation(std::string_view name);
// The table as the page bridge reads it: [[name, page name, [keys]], ...].
std::string operations_for_page();

// Argument checks of the window operations, with their error texts.
base::Result<PhysicalPosition> position_arg(const Json& args);
base::Result<PhysicalSize> size_arg(const Json& args);

// Answers invocations through the application core, which outlives every window: the posted
// call finds the window afresh and drops the answer when it or its bridge is gone.
class Responder : public Invocation::Responder {
public:
    Responder(AppImpl* app, std::weak_ptr<WindowImpl> window, QString id)
        : app_(app), window_(std::move(window)), id_(std::move(id)) {}
    void answer(bool ok, std::string json_text) override;

private:
    AppImpl* app_;
    std::weak_ptr<WindowImpl> window_;
    QString id_;
};

// One per window, so the caller's label is the host's word, never the page's. Call ids are the
// page's own text, unique to the page's load, so an answer for an earlier load matches nothing.
class PageBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
public:
    PageBridge(AppImpl* app, std::weak_ptr<WindowImpl> window, std::string label, QObject* parent)
        : QObject(parent), app_(app), window_(std::move(window)), label_(std::move(label)) {}
    QString label() const { return QString::fromStdString(label_); }
    bool listens(const QString& event) const { return listening_.count(event) != 0; }
    void listen(const QString& event) { listening_.insert(event); }
    void unlisten(const QString& event) { listening_.erase(event); }
    // A new document: nothing listens any more.
    void forget_listeners() { listening_.clear(); }

public slots:
    void invoke(const QString& name, const QString& args_json, const QString& id);
    void shellOp(const QString& op, const QString& args_json, const QString& id);

signals:
    void answered(const QString& id, bool ok, const QString& json);
    void hostEvent(const QString& name, const QString& payload_json);

private:
    AppImpl* app_;
    std::weak_ptr<WindowImpl> window_;
    std::string label_;
    std::set<QString> listening_;
};

}  // namespace shell
