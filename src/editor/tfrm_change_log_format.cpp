/*
 * Lists the log formats of a model's library in a drop-down, selects the one the open project
 * uses, and on OK has the model's project container change that project's log format. setModel
 * fills the list and then calls setProject, which picks the project's entry. SelectedLogFormat
 * turns the chosen entry's stored serial back into a log format. updateOK enables OK only while
 * the model, the project and a selection all exist. It runs on every index change and when either
 * observed object goes away.
 */
#include "editor/tfrm_change_log_format.h"

#include "drevant/model/tk_dv_project_container.h"
#include "drevant/model/tk_model.h"
#include "drevant/project/tk_dv_project.h"
#include "editor/controls/forms_misc.h"
#include "editor/controls/prompts.h"
#include "editor/dialog_layout.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

Tfrm_ChangeLogFormat::Tfrm_ChangeLogFormat(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_ChangeLogFormat"));
    setWindowTitle(QStringLiteral("Change Log Format"));

    lblProjectName = new QLabel(this);
    lblProjectName->setObjectName(QStringLiteral("lblProjectName"));
    cbxLogFormat = new QComboBox(this);
    cbxLogFormat->setObjectName(QStringLiteral("cbxLogFormat"));
    // A drop-down list: only the log formats listed can be chosen.
    cbxLogFormat->setEditable(false);
    cbxLogFormat->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With this policy the box is sized for about 24 characters rather than for its longest name.
    cbxLogFormat->setMinimumContentsLength(24);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Project name:"), lblProjectName);
    form->addRow(QStringLiteral("Log Format:"), cbxLogFormat);
    layout->addLayout(form);
    // The error is stored before reject(), so a caller of exec() sees Rejected either way and must
    // read Failure() to tell a failure from a cancel.
    const TkDialogButtons buttons = kAddOKCancelButtons(this, layout, [this] {
        try {
            btnOKClick();
        } catch (...) {
            fFailure = std::current_exception();
            reject();
        }
    });
    btnOK = buttons.OK;
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel = buttons.Cancel;
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    connect(cbxLogFormat, &QComboBox::currentIndexChanged, this, [this] { updateOK(); });
    // The list shows live log formats only: one that goes away leaves it at once.
    fModel.OnGone = [this] {
        fProject.reset();
        cbxLogFormat->clear();
        updateOK();
    };
    // Losing only the project keeps the list filled but leaves OK disabled, because fProject is
    // now empty.
    fProject.OnGone = [this] { updateOK(); };

    resize(344, 86);
    kFitCaption(this);
    updateOK();
}

Tfrm_ChangeLogFormat::~Tfrm_ChangeLogFormat() = default;

void Tfrm_ChangeLogFormat::setModel(TkModel* aModel)
{
    fModel.set(aModel);
    {
        // Adding to an empty non-editable combo box makes the first entry current. The blocker
        // keeps those passing index changes away from updateOK, and setCurrentIndex(-1) then
        // clears them, so only setProject picks the entry.
        const QSignalBlocker quiet(cbxLogFormat);
        cbxLogFormat->clear();
        if (aModel) {
            for (const TkLogFormat* logFormat : aModel->getLogFormatContainer()->LogFormats())
                cbxLogFormat->addItem(logFormat->Name(), QVariant::fromValue(logFormat->serial()));
        }
        cbxLogFormat->setCurrentIndex(-1);
    }
    TkDVProjectContainer* projects = aModel ? aModel->ProjectContainer() : nullptr;
    setProject(projects ? projects->Project() : nullptr);
}

void Tfrm_ChangeLogFormat::setProject(TkDVProject* aProject)
{
    fProject.set(aProject);
    lblProjectName->setText(aProject ? aProject->Name() : QString());
    int index = -1;
    // The library index can stand for a row index only because setModel added the rows in library
    // order.
    if (aProject && fModel)
        index = fModel->getLogFormatContainer()->FindIndexOfGUID(aProject->LogFormat()->IDGUID());
    // An index at or past the row count selects nothing. For example, with 3 rows an index of 3
    // becomes -1.
    cbxLogFormat->setCurrentIndex(index < cbxLogFormat->count() ? index : -1);
    // This call is still needed when the index did not change, since then no currentIndexChanged
    // fires.
    updateOK();
}

TkLogFormat* Tfrm_ChangeLogFormat::SelectedLogFormat() const
{
    if (cbxLogFormat->currentIndex() < 0)
        return nullptr;
    // The entry's data holds the serial that setModel stored with it.
    return kRadioBySerial<TkLogFormat>(cbxLogFormat->currentData().toULongLong());
}

void Tfrm_ChangeLogFormat::updateOK()
{
    btnOK->setEnabled(fModel && fProject && SelectedLogFormat());
}

void Tfrm_ChangeLogFormat::btnOKClick()
{
    TkLogFormat* logFormat = SelectedLogFormat();
    // The check is repeated because btnOKClick is public and may run while OK is disabled.
    if (!fModel || !fProject || !logFormat)
        return;
    fModel->ProjectContainer()->ChangeProjectLogFormat(logFormat);
    Prompts::instance().showMessage(QStringLiteral("Confirm"),
                                    QStringLiteral("Log Format successfully changed"),
                                    Prompts::Icon::Confirmation, this);
    // This is reached only when the change and the message did not raise, so a failure never
    // closes the dialog as accepted.
    accept();
}
