#pragma once
// "Merge Log Formats": merges the checked log formats of the open file into one
// target log format of the same file, an existing one or a new one. The target
// never includes itself: when it is also checked as a source it is passed over.
#include <QDialog>

class QAction;
class QComboBox;
class QListWidget;
class QPushButton;
class TkLogFormat;
class TkLogFormatContainer;

class Tfrm_LogFormatMerge : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_LogFormatMerge(QWidget* parent = nullptr);
    ~Tfrm_LogFormatMerge() override;

    // Stores the container (not owned) and fills both lists: one unchecked source
    // item per log format, and the targets "Create new merged log format" (selected)
    // followed by every log format.
    void setLogFormatContainer(TkLogFormatContainer* aLogFormatContainer);
    TkLogFormatContainer* LogFormatContainer() const { return fLogFormatContainer; }

    // The log format of a source item or target entry (nullptr for the first target).
    TkLogFormat* SourceLogFormat(int aRow) const;
    TkLogFormat* TargetLogFormat(int aIndex) const;

    // Merges the checked sources into the chosen target and closes the dialog;
    // cancelling the name of a new target leaves the dialog open and the file as
    // it was.
    void actnMergeLogFormatsExecute();

    QListWidget* lvSourceLogFormats = nullptr;
    QComboBox* cbxTargetLogFormat = nullptr;
    QPushButton* btnMerge = nullptr;
    QPushButton* btnCancel = nullptr;
    QAction* actnMergeLogFormats = nullptr;

private:
    TkLogFormatContainer* fLogFormatContainer = nullptr;
};
