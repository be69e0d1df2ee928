/*
 * Lets the user check log formats of a container and write copies of them to a new log-format
 * file. Each row holds a plain pointer to its log format, and the check marks are the only state
 * that Export reads. Export asks for a new file name and refuses the file the container is open
 * from. It gathers the checked formats, builds a new project at that file, copies each format into
 * it, saves, closes and accepts. Errors raised by Export go through kRunGuarded.
 */
#include "editor/tfrm_export_log_formats.h"

#include "core/tk_database.h"
#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"
#include "editor/controls/prompts.h"
#include "editor/editor_icons.h"
#include "logformat/tk_lf_project.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

QVariant pointerValue(TkLogFormat* aLogFormat)
{
    // The row stores the log format's address, not a copy, so ItemLogFormat is only good while
    // that log format lives.
    return QVariant::fromValue(static_cast<void*>(aLogFormat));
}

// Whether two names lead to the same file (also through links or other spellings).
bool sameFile(const QString& aFirst, const QString& aSecond)
{
    struct stat first {};
    struct stat second {};
    // If either name cannot be stat'ed, as with a file not yet created, the names count as
    // different files.
    if (::stat(QFile::encodeName(aFirst).constData(), &first) != 0 ||
        ::stat(QFile::encodeName(aSecond).constData(), &second) != 0)
        return false;
    // Matching device and inode numbers identify one file, even under two different paths.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

Tfrm_ExportLogFormats::Tfrm_ExportLogFormats(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_ExportLogFormats"));
    setWindowTitle(QStringLiteral("Export Log Formats"));

    actnSelectAll =
        new QAction(kEditorIcon(TkEditorIcon::SelectAll), QStringLiteral("Select All"), this);
    actnSelectNone =
        new QAction(kEditorIcon(TkEditorIcon::SelectNone), QStringLiteral("Select None"), this);
    // The toolbar, tree and buttons are created without a parent, and the layouts below make them
    // children of the dialog.
    ToolBar1 = new QToolBar;
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(20, 20));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->addAction(actnSelectAll);
    ToolBar1->addAction(actnSelectNone);

    lvLogFormats = new QTreeWidget;
    lvLogFormats->setObjectName(QStringLiteral("lvLogFormats"));
    lvLogFormats->setColumnCount(1);
    lvLogFormats->setHeaderLabels({QStringLiteral("Log format name")});
    lvLogFormats->setRootIsDecorated(false);
    // Rows can be checked but never renamed.
    lvLogFormats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvLogFormats->header()->setSectionResizeMode(0, QHeaderView::Stretch);

    btnExport = new QPushButton(QStringLiteral("Export"));
    btnExport->setObjectName(QStringLiteral("btnExport"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnExport);
    buttons->addWidget(btnCancel);

    auto* main = new QVBoxLayout(this);
    main->addWidget(ToolBar1);
    main->addWidget(lvLogFormats, 1);
    main->addLayout(buttons);

    connect(actnSelectAll, &QAction::triggered, this, [this] { actnSelectAllExecute(); });
    connect(actnSelectNone, &QAction::triggered, this, [this] { actnSelectNoneExecute(); });
    connect(btnExport, &QPushButton::clicked, this,
            [this] { kRunGuarded([this] { btnExportClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    kSetDefaultButton(this, btnExport, btnCancel);
    resize(340, 440);
    kFitCaption(this);
}

Tfrm_ExportLogFormats::~Tfrm_ExportLogFormats() = default;

void Tfrm_ExportLogFormats::setLFContainer(TkLogFormatContainer* aLFContainer)
{
    // The container is held as a plain pointer, not observed; passing nullptr leaves the list
    // empty.
    fLFContainer = aLFContainer;
    lvLogFormats->clear();
    if (!fLFContainer)
        return;
    for (TkLogFormat* logFormat : fLFContainer->LogFormats()) {
        auto* item = new QTreeWidgetItem(lvLogFormats, {logFormat->Name()});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        // Every row starts unchecked, so Export does nothing useful until the user checks some.
        item->setData(0, Qt::UserRole, pointerValue(logFormat));
    }
}

TkLogFormat* Tfrm_ExportLogFormats::ItemLogFormat(int aRow) const
{
    // topLevelItem returns nullptr for a row out of range, so both this helper and ItemChecked
    // accept any row.
    const QTreeWidgetItem* item = lvLogFormats->topLevelItem(aRow);
    return item ? static_cast<TkLogFormat*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

void Tfrm_ExportLogFormats::setItemChecked(int aRow, bool aChecked)
{
    if (QTreeWidgetItem* item = lvLogFormats->topLevelItem(aRow))
        item->setCheckState(0, aChecked ? Qt::Checked : Qt::Unchecked);
}

bool Tfrm_ExportLogFormats::ItemChecked(int aRow) const
{
    const QTreeWidgetItem* item = lvLogFormats->topLevelItem(aRow);
    // A missing row counts as unchecked.
    return item && item->checkState(0) == Qt::Checked;
}

void Tfrm_ExportLogFormats::setAllChecked(bool aChecked)
{
    for (int row = 0; row < lvLogFormats->topLevelItemCount(); ++row)
        setItemChecked(row, aChecked);
}

void Tfrm_ExportLogFormats::actnSelectAllExecute()
{
    setAllChecked(true);
}

void Tfrm_ExportLogFormats::actnSelectNoneExecute()
{
    setAllChecked(false);
}

void Tfrm_ExportLogFormats::btnExportClick()
{
    QString fileName;
    if (!kUserChooseFileNew(this, QStringLiteral("Log Format"), TkLFProject::FileExtension(),
                            fileName))
        return;
    // Replacing the file the log formats come from would destroy them.
    const TkDatabase* openFile = fLFContainer ? fLFContainer->Database() : nullptr;
    // The check is made only while the container's database is open.
    if (openFile && openFile->IsOpen() && sameFile(fileName, openFile->FileName())) {
        Prompts::instance().showMessage(
            QStringLiteral("Export Log Formats"),
            QStringLiteral("%1 is the file being edited. Please choose another file.")
                .arg(QFileInfo(fileName).fileName()),
            Prompts::Icon::Error, this);
        return;
    }
    // The checked log formats, before anything changes.
    std::vector<TkLogFormat*> chosen;
    for (int row = 0; row < lvLogFormats->topLevelItemCount(); ++row) {
        if (ItemChecked(row))
            chosen.push_back(ItemLogFormat(row));
    }
    // When nothing is checked, the new file is still created and saved, with no log formats in it.
    auto target = std::make_unique<TkLFProjectContainer>();
    target->MakeNewProject(fileName);
    TkLogFormatContainer* written = target->Project()->LogFormatContainer();
    // The copies keep the order of the list, which is the container's order.
    for (TkLogFormat* logFormat : chosen)
        written->CopyLogFormat(logFormat);
    target->SaveProject();
    target->CloseProject();
    // The target is freed before accept(). If any step above raises, accept is skipped and the
    // unique_ptr frees the target during unwinding.
    target.reset();
    accept();
}
