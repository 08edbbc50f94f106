#pragma once
// Connects the registered operations to the main window's menu items by name: an
// in-place command asks its values and changes the active slot; a filter mode opens the
// filter dialog. Items without a registered operation stay disabled.

#include <QObject>
#include <QStringList>

#include "workbench/workbench.h"
#include "ops/descriptor.h"

namespace kv::gui {

class FilterDialog;
class MainWindow;

class OperationMenu : public QObject {
    Q_OBJECT
public:
    OperationMenu(Workbench& wb, MainWindow& window);

    /// Runs an operation as its menu item does.
    void run(const OperationDescriptor& op);

    FilterDialog* filter_dialog() const { return m_dialog; }
    /// German captions (with "&") of the operations wired to a menu item.
    const QStringList& wired() const { return m_wired; }
    /// Registered operations that found no menu item with their caption.
    const QStringList& unwired() const { return m_unwired; }

private:
    void run_in_place_command(const OperationDescriptor& op);

    Workbench& m_wb;
    MainWindow& m_window;
    FilterDialog* m_dialog = nullptr;
    QStringList m_wired, m_unwired;
};

}  // namespace kv::gui
