#pragma once
// "Export Log Formats": writes the checked log formats of the open file, with
// every identity, into a new log-format file. The file that is open is never the
// target: choosing it is refused and the dialog stays open.
#include <QDialog>

class QAction;
class QPushButton;
class QToolBar;
class QTreeWidget;
class TkLogFormat;
class TkLogFormatContainer;

class Tfrm_ExportLogFormats : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_ExportLogFormats(QWidget* parent = nullptr);
    ~Tfrm_ExportLogFormats() override;

    // Stores the container (not owned) and lists its log formats, all unchecked.
    void setLFContainer(TkLogFormatContainer* aLFContainer);
    TkLogFormatContainer* LFContainer() const { return fLFContainer; }

    TkLogFormat* ItemLogFormat(int aRow) const;
    void setItemChecked(int aRow, bool aChecked);
    bool ItemChecked(int aRow) const;

    void actnSelectAllExecute();
    void actnSelectNoneExecute();
    // Asks for the new file and writes it; the dialog closes when it was written.
    void btnExportClick();

    QToolBar* ToolBar1 = nullptr;
    QTreeWidget* lvLogFormats = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnCancel = nullptr;
    QAction* actnSelectAll = nullptr;
    QAction* actnSelectNone = nullptr;

private:
    void setAllChecked(bool aChecked);

    TkLogFormatContainer* fLFContainer = nullptr;
};
