/*
 * A dialog that merges the checked source log formats into a target chosen in a combo box: either
 * an existing log format or, through entry 0, a new one created on demand. setLogFormatContainer
 * fills both lists from the container and stores each log format's pointer in the item data. Merge
 * triggers actnMergeLogFormats, whose guarded handler includes every checked, still-present source
 * other than the target, and then accepts.
 */
#include "editor/tfrm_log_format_merge.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/forms_misc.h"
#include "editor/controls/prompts.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// Items and entries carry their log format as a pointer value.
QVariant pointerValue(TkLogFormat* aLogFormat)
{
    // Stored as void*, so QVariant can carry it without TkLogFormat* being registered. nullptr
    // round-trips as nullptr and marks the "create new" entry.
    return QVariant::fromValue(static_cast<void*>(aLogFormat));
}

TkLogFormat* logFormatOf(const QVariant& aValue)
{
    // An invalid QVariant also yields nullptr; for example, the itemData of an index out of range
    // reads as "create new".
    return static_cast<TkLogFormat*>(aValue.value<void*>());
}

} // namespace

Tfrm_LogFormatMerge::Tfrm_LogFormatMerge(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_LogFormatMerge"));
    setWindowTitle(QStringLiteral("Merge Log Formats"));

    auto* sourceBox = new QGroupBox(QStringLiteral("Source log formats"));
    lvSourceLogFormats = new QListWidget;
    lvSourceLogFormats->setObjectName(QStringLiteral("lvSourceLogFormats"));
    lvSourceLogFormats->setSelectionMode(QAbstractItemView::SingleSelection);
    lvSourceLogFormats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* sourceLayout = new QVBoxLayout(sourceBox);
    sourceLayout->addWidget(lvSourceLogFormats);

    auto* targetBox = new QGroupBox(QStringLiteral("Target"));
    cbxTargetLogFormat = new QComboBox;
    cbxTargetLogFormat->setObjectName(QStringLiteral("cbxTargetLogFormat"));
    cbxTargetLogFormat->setEditable(false);
    cbxTargetLogFormat->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The width is set for about 24 characters, whatever the log-format names are.
    cbxTargetLogFormat->setMinimumContentsLength(24);
    auto* targetLayout = new QVBoxLayout(targetBox);
    targetLayout->addWidget(cbxTargetLogFormat);

    actnMergeLogFormats = new QAction(QStringLiteral("Merge"), this);
    btnMerge = new QPushButton(QStringLiteral("Merge"));
    btnMerge->setObjectName(QStringLiteral("btnMerge"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnMerge);
    buttons->addWidget(btnCancel);

    auto* main = new QVBoxLayout(this);
    main->addWidget(sourceBox, 1);
    main->addWidget(targetBox);
    main->addLayout(buttons);

    connect(actnMergeLogFormats, &QAction::triggered, this,
            [this] { kRunGuarded([this] { actnMergeLogFormatsExecute(); }); });
    // The button only triggers the action, so every path to a merge runs the same guarded handler.
    connect(btnMerge, &QPushButton::clicked, actnMergeLogFormats, &QAction::trigger);
    // Cancel rejects without touching the container.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    kSetDefaultButton(this, btnMerge, btnCancel);
    resize(340, 380);
    kFitCaption(this);
}

Tfrm_LogFormatMerge::~Tfrm_LogFormatMerge() = default;

void Tfrm_LogFormatMerge::setLogFormatContainer(TkLogFormatContainer* aLogFormatContainer)
{
    fLogFormatContainer = aLogFormatContainer;
    // Both lists are cleared first, so a repeated call replaces their entries instead of adding to
    // them.
    lvSourceLogFormats->clear();
    cbxTargetLogFormat->clear();
    cbxTargetLogFormat->addItem(QStringLiteral("Create new merged log format"),
                                pointerValue(nullptr));
    if (fLogFormatContainer) {
        for (TkLogFormat* logFormat : fLogFormatContainer->LogFormats()) {
            auto* item = new QListWidgetItem(logFormat->Name(), lvSourceLogFormats);
            // Checkable items; the merge reads only the check state, never the selection.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            item->setData(Qt::UserRole, pointerValue(logFormat));
            cbxTargetLogFormat->addItem(logFormat->Name(), pointerValue(logFormat));
        }
    }
    // By default, a new merged log format is created.
    cbxTargetLogFormat->setCurrentIndex(0);
}

TkLogFormat* Tfrm_LogFormatMerge::SourceLogFormat(int aRow) const
{
    const QListWidgetItem* item = lvSourceLogFormats->item(aRow);
    // Returns nullptr for a row out of range.
    return item ? logFormatOf(item->data(Qt::UserRole)) : nullptr;
}

TkLogFormat* Tfrm_LogFormatMerge::TargetLogFormat(int aIndex) const
{
    return logFormatOf(cbxTargetLogFormat->itemData(aIndex));
}

void Tfrm_LogFormatMerge::actnMergeLogFormatsExecute()
{
    if (!fLogFormatContainer)
        return;
    // The lists were filled from the container; an entry whose log format has left it
    // since is passed over.
    const std::vector<TkLogFormat*> present = fLogFormatContainer->LogFormats();
    const auto isPresent = [&present](TkLogFormat* aLogFormat) {
        return std::find(present.begin(), present.end(), aLogFormat) != present.end();
    };
    TkLogFormat* target = TargetLogFormat(cbxTargetLogFormat->currentIndex());
    // A target that has left the container abandons the whole merge silently, and the dialog stays
    // open.
    if (target && !isPresent(target))
        return;
    if (!target) {
        QString name;
        if (!Prompts::instance().askText(QStringLiteral("Creating new target log format"),
                                         QStringLiteral("Target log format name:"),
                                         QStringLiteral("Merged Log Format"), name, this))
            return;
        // Cancelling the name prompt returns before anything is created.
        target = fLogFormatContainer->AddLogFormat(name);
    }
    std::vector<TkLogFormat*> sources;
    for (int row = 0; row < lvSourceLogFormats->count(); ++row) {
        const QListWidgetItem* item = lvSourceLogFormats->item(row);
        TkLogFormat* source = logFormatOf(item->data(Qt::UserRole));
        // The target is skipped even when it is checked, so no log format is included into itself.
        // For example, with A, B and C checked and B as the target, only A and C are included, in
        // list order.
        if (item->checkState() == Qt::Checked && source != target && isPresent(source))
            sources.push_back(source);
    }
    for (TkLogFormat* source : sources)
        target->Include(source);
    // Reached only if every Include returned. An exception goes to kRunGuarded's sink and leaves
    // the dialog open.
    accept();
}
