#pragma once
// A read-only report list of model objects: columns with headers, whole-row and
// single selection, kept visible when the list is not focused. Each row names its
// object by radio serial (SerialRole), never by address, so a row can be resolved
// to a live object only (kRadioBySerial).
//
// The selection stays with its object when the rows are refilled
// (RefillKeepingSelection).
//
// With OnDragData set the list is a drag source: dragging the selected row starts a
// drag with the payload OnDragData gives for it (tk_element_drag.h).
//
// A number column (setNumberColumn) keeps one width whatever its values; a text that
// does not fit its cell shows cut off with an ellipsis, and its tooltip shows it whole,
// on several lines where it is wider than half the screen.
#include <QTreeWidget>

#include <functional>
#include <map>

class QMimeData;

class TkElementListView : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int SerialRole = Qt::UserRole + 1;
    using TkDragDataEvent = std::function<QMimeData*(QTreeWidgetItem*)>;

    explicit TkElementListView(QWidget* parent = nullptr);

    // The row of the selected item, -1 when none.
    int SelectedRow() const;
    // Selects the row (and makes it current); a row outside the list clears the selection.
    void SelectRow(int aRow);
    // The serial stored in a row, 0 when none.
    quint64 SerialAt(int aRow) const;
    // Selects the row of that serial; none (the selection cleared) when no row has it.
    void SelectSerial(quint64 aSerial);
    // Runs a refill of the rows and then selects the object that was selected before,
    // wherever its row is now (nothing when it has gone): the rows of a positional
    // list may show other objects after a refill, the selection stays with its object.
    void RefillKeepingSelection(const std::function<void()>& aRefill);

    // The payload of a drag of the selected row; nullptr without one.
    QMimeData* MakeDragData();

    // Gives the column a fixed width: aLeastWidth, or more where its header needs it.
    void setNumberColumn(int aColumn, int aLeastWidth);

    TkDragDataEvent OnDragData;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitNumberColumns();
    // Whether the cell's text is wider than the cell (and so shows cut off).
    bool IsCutOff(const QModelIndex& aIndex) const;
    // The tooltip of a cell shown cut off: its whole text, in lines that fit the screen.
    QString TipText(const QModelIndex& aIndex) const;

    // The number columns and their least widths.
    std::map<int, int> fNumberColumns;
};
