#pragma once
// The tree view of the log-format editor. It accepts drags of our own elements and
// hands the drag-over and drop events to its form, which decides on the target
// (see Tfrm_LogFormatEdit). Drags of anything else are refused at once and never
// reach the item model.
#include <QTreeView>

#include <functional>

class QDragMoveEvent;
class QDropEvent;

class TkLogFormatTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TkLogFormatTreeView(QWidget* parent = nullptr);

    // Accepts or ignores the event (the drag's position is over the viewport).
    std::function<void(QDragMoveEvent*)> OnDragOver;
    // Handles the drop; the event is accepted when something was dropped.
    std::function<void(QDropEvent*)> OnDragDrop;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
};
