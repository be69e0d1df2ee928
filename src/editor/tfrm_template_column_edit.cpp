/*
 * A card that edits one template column. The constructor builds the tool bar actions, the type
 * caption, the numeric/text pair, the decimal-places label, the must-enter check, the
 * default-value edit, the table name and a two-column list that a sync list keeps in step with the
 * column's values. Refresh points the sync list at the column's values and calls updateDisplay,
 * which pushes each property into its control. Each set* step runs through guarded, so a step
 * started while another is running is skipped. User actions write straight to the column and
 * change it only when the value differs.
 */
#include "editor/tfrm_template_column_edit.h"

#include "editor/controls/exception_guard.h"
#include "editor/controls/prompts.h"
#include "editor/controls/tk_elided_label.h"
#include "editor/controls/tk_validated_edit.h"
#include "editor/dialog_exec.h"
#include "editor/editor_actions.h"
#include "editor/tfrm_template_col_assign_l_table.h"
#include "editor/tk_element_list_view.h"
#include "logformat/tk_lookup_table.h"
#include "logformat/tk_template.h"
#include "maths/number_text.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Upper bound on decimal places. Both the action enabling and the execute methods check it, so at
// 5 More is disabled and at 0 Less is disabled.
constexpr int kMaxDecimals = 5;

// Runs a step unless one is running already; the flag is cleared also on failure.
class UpdatingGuard {
public:
    // Raises the flag for as long as the guard lives.
    explicit UpdatingGuard(bool& flag) : fFlag(flag) { fFlag = true; }
    // Lowers the flag on every exit, including an exception thrown by the step, so later guarded
    // steps are not blocked for good.
    ~UpdatingGuard() { fFlag = false; }
    // Copies are forbidden, so only one guard ever lowers a given flag.
    UpdatingGuard(const UpdatingGuard&) = delete;
    UpdatingGuard& operator=(const UpdatingGuard&) = delete;

private:
    // Refers to the card's fUpdating, which the guard does not own.
    bool& fFlag;
};

} // namespace

Tfrm_TemplateColumnEdit::Tfrm_TemplateColumnEdit(QWidget* parent)
    : TkCard(parent),
      fValSyncList(std::make_unique<TkSyncList<TkTemplateColumnValue, QTreeWidgetItem>>(false))
{
    setObjectName(QStringLiteral("frm_TemplateColumnEdit"));
    // The card's size is fixed at kWidth by kHeight, which is 200 by 359.
    setFixedSize(kWidth, kHeight);
    auto* layout = makeBodyLayout(3);

    actnColTitleEdit =
        kMakeAction(this, QStringLiteral("Edit column heading"), QStringLiteral("Edit column name"),
                    TkEditorIcon::Rename, [this] { actnColTitleEditExecute(); });
    actnAssignLookupTable = kMakeAction(
        this, QStringLiteral("Assign Lookup Table"), QStringLiteral("Assign Lookup Table"),
        TkEditorIcon::LookupTable, [this] { actnAssignLookupTableExecute(); });
    actnMoreDecimals =
        kMakeAction(this, QStringLiteral("More decimals"), QStringLiteral("More decimal places"),
                    TkEditorIcon::MoreDecimals, [this] { actnMoreDecimalsExecute(); });
    actnLessDecimals =
        kMakeAction(this, QStringLiteral("Less decimals"), QStringLiteral("Less decimal places"),
                    TkEditorIcon::LessDecimals, [this] { actnLessDecimalsExecute(); });
    ToolBar1 = makeBodyToolBar(layout, {actnColTitleEdit, actnAssignLookupTable, nullptr,
                                        actnMoreDecimals, actnLessDecimals});

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(QStringLiteral("Column Type:"), Body()), 0, 0, 1, 2);
    // The type's text takes the card's whole width below its caption: some texts are
    // single words wider than the value column.
    lblColType = new QLabel(Body());
    lblColType->setWordWrap(true);
    // Reserves two text lines, so a type text that wraps to a second line fits without the rows
    // below moving.
    lblColType->setMinimumHeight(2 * lblColType->fontMetrics().height());
    lblColType->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(lblColType, 1, 0, 1, 2);
    rbNumeric = new QRadioButton(QStringLiteral("Numeric"), Body());
    rbText = new QRadioButton(QStringLiteral("Text"), Body());
    // Text starts checked, which matches what setRbNumeric shows when there is no column.
    rbText->setChecked(true);
    grid->addWidget(rbNumeric, 2, 0);
    grid->addWidget(rbText, 2, 1);
    lblDecimalPlaces = addValueRow(grid, 3, QStringLiteral("Decimal Places:"));
    // Only the value column stretches; the caption column keeps its natural width.
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    ckNotNull = new QCheckBox(QStringLiteral("User must enter a value"), Body());
    layout->addWidget(ckNotNull);
    lblDefaultValue = new QLabel(QStringLiteral("Default Value:"), Body());
    layout->addWidget(lblDefaultValue);
    edtDefaultValue = new TkValidatedEdit(Body());
    edtDefaultValue->SetValidColor(Qt::white);
    edtDefaultValue->SetInvalidColor(Qt::red);
    layout->addWidget(edtDefaultValue);
    lblAssignedLookupLabel = new QLabel(QStringLiteral("Assigned lookup table:"), Body());
    layout->addWidget(lblAssignedLookupLabel);
    lblLookupTableName = new TkElidedLabel(Body());
    QFont bold = lblLookupTableName->font();
    bold.setBold(true);
    lblLookupTableName->setFont(bold);
    lblLookupTableName->setStyleSheet(QStringLiteral("color: red;"));
    layout->addWidget(lblLookupTableName);

    lvLookupTableView = new TkElementListView(Body());
    lvLookupTableView->setDragEnabled(false);
    lvLookupTableView->setColumnCount(2);
    lvLookupTableView->setHeaderLabels({QStringLiteral("Code"), QStringLiteral("Descriptor")});
    lvLookupTableView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lvLookupTableView->header()->setStretchLastSection(true);
    // Stretch factor 1 gives the list all the height the other controls leave.
    layout->addWidget(lvLookupTableView, 1);
    layout->addStretch(0);

    // Each new value gets an empty two-column item appended to the view. OnAssignToCopy fills it,
    // and OnBeforeDeleteCopy deletes it, which also takes it out of the tree.
    fValSyncList->OnMakeAnonCopy = [this](auto*, QTreeWidgetItem*& aItem) {
        aItem = new QTreeWidgetItem(QStringList{QString(), QString()});
        lvLookupTableView->addTopLevelItem(aItem);
    };
    // On a numeric column, a code that parses as a number is shown in the column's own number
    // format. Any other code, and every code of a text column, is shown as stored.
    fValSyncList->OnAssignToCopy = [this](auto*, TkTemplateColumnValue* aValue,
                                          QTreeWidgetItem* aItem) {
        const TkTemplateColumn* column = Column();
        double number = 0.0;
        if (column && column->IsNumeric() && NumberText::tryParse(aValue->Code(), number))
            aItem->setText(0, column->FormatNumber(number));
        else
            aItem->setText(0, aValue->Code());
        aItem->setText(1, aValue->Descriptor());
    };
    fValSyncList->OnBeforeDeleteCopy = [](auto*, QTreeWidgetItem* aItem) { delete aItem; };

    // QAbstractButton emits clicked only for user clicks, not for setChecked, so setRbNumeric does
    // not loop back into rbClick.
    connect(rbNumeric, &QRadioButton::clicked, this,
            [this] { kRunGuarded([this] { rbClick(); }); });
    connect(rbText, &QRadioButton::clicked, this, [this] { kRunGuarded([this] { rbClick(); }); });
    connect(ckNotNull, &QCheckBox::clicked, this,
            [this] { kRunGuarded([this] { ckNotNullClick(); }); });
    edtDefaultValue->OnChange = [this](TkValidatedEdit*) { edtDefaultValueChange(); };
    // The edit counts as valid when there is no column or when the column accepts the text. The
    // colours set above then show invalid text on red.
    edtDefaultValue->OnValidate = [this](TkValidatedEdit* aEdit, bool& aValid) {
        const TkTemplateColumn* column = Column();
        aValid = !column || column->PassesBasicValidityCheck(aEdit->text());
    };
    // Assign Lookup Table needs a live template with a table container, so its enabling is
    // recomputed when the template goes.
    fTemplate.OnGone = [this] { kRunGuarded([this] { updateActions(); }); };
    Refresh();
}

Tfrm_TemplateColumnEdit::~Tfrm_TemplateColumnEdit()
{
    // The callbacks capture this, so they are dropped before the card's members are destroyed.
    fTemplate.OnGone = nullptr;
    edtDefaultValue->OnChange = nullptr;
    edtDefaultValue->OnValidate = nullptr;
}

void Tfrm_TemplateColumnEdit::setColumn(TkTemplateColumn* aColumn)
{
    setCardObject(aColumn);
}

TkTemplateColumn* Tfrm_TemplateColumnEdit::Column() const
{
    // Relies on the card object having been set only through setColumn.
    return static_cast<TkTemplateColumn*>(CardObject());
}

void Tfrm_TemplateColumnEdit::setTemplate(TkTemplate* aTemplate)
{
    fTemplate.set(aTemplate);
    // The template decides whether Assign Lookup Table is enabled.
    updateActions();
}

void Tfrm_TemplateColumnEdit::Refresh()
{
    const TkTemplateColumn* column = Column();
    lblColType->setText(column ? TkTemplateColumn::AutoTypeToString(column->AutomaticType())
                               : QString());
    // The source reads the column's values each time the list syncs. With no column it gets an
    // empty TkOrigList.
    fValSyncList->SetOrigList(
        column ? TkOrigList<TkTemplateColumnValue>([column] { return column->ListValues(); })
               : TkOrigList<TkTemplateColumnValue>());
    updateDisplay();
}

void Tfrm_TemplateColumnEdit::Release()
{
    // Cleared before the reset, so no callback from the template reaches the card once it is
    // released.
    fTemplate.OnGone = nullptr;
    fTemplate.reset();
    TkCard::Release();
}

template <typename F> void Tfrm_TemplateColumnEdit::guarded(F&& aStep)
{
    // A nested step is dropped, not deferred, while another guarded step runs.
    if (fUpdating)
        return;
    UpdatingGuard guard(fUpdating);
    aStep();
}

void Tfrm_TemplateColumnEdit::updateDisplay()
{
    const TkTemplateColumn* column = Column();
    // The column heading is shown in the card's title bar, and is empty when there is no column.
    setTitle(column ? column->Name() : QString());
    setRbNumeric();
    setCkNotNull();
    setEdtDefaultValue();
    setLblLookup();
    setLblDecimalPlaces();
    updateListView();
    updateControlVisibility();
    updateActions();
}

void Tfrm_TemplateColumnEdit::setRbNumeric()
{
    guarded([this] {
        const TkTemplateColumn* column = Column();
        const bool numeric = column && column->IsNumeric();
        rbNumeric->setChecked(numeric);
        rbText->setChecked(!numeric);
    });
}

void Tfrm_TemplateColumnEdit::setCkNotNull()
{
    guarded([this] {
        const TkTemplateColumn* column = Column();
        ckNotNull->setChecked(column && column->IsNotNull());
    });
}

void Tfrm_TemplateColumnEdit::setEdtDefaultValue()
{
    guarded([this] {
        const TkTemplateColumn* column = Column();
        const QString value = column ? column->DefaultValue() : QString();
        // The text the user is typing is the column's already: setting it again would
        // move the cursor.
        if (edtDefaultValue->text() != value)
            edtDefaultValue->setText(value);
        // Validates even when the text is unchanged, because the column's rules may have changed.
        // For example, switching to numeric can turn an existing default red.
        edtDefaultValue->Validate();
    });
}

void Tfrm_TemplateColumnEdit::setLblLookup()
{
    const TkTemplateColumn* column = Column();
    const TkLookupTable* table = column ? column->LookupTable() : nullptr;
    lblLookupTableName->setText(table ? table->Name() : QStringLiteral("<none>"));
}

void Tfrm_TemplateColumnEdit::setLblDecimalPlaces()
{
    guarded([this] {
        const TkTemplateColumn* column = Column();
        // Shows "N/A" for a text column or when there is no column.
        lblDecimalPlaces->setText(column && column->IsNumeric()
                                      ? QString::number(column->DecimalPlaces())
                                      : QStringLiteral("N/A"));
    });
}

void Tfrm_TemplateColumnEdit::updateListView()
{
    guarded([this] {
        const TkTemplateColumn* column = Column();
        // Repainting is suspended while the sync list adds and removes items, then the whole
        // viewport is repainted once at the end.
        lvLookupTableView->setUpdatesEnabled(false);
        const bool isList = column && column->IsList();
        lvLookupTableView->setEnabled(isList);
        // A non-list column cannot keep a selection in the disabled list.
        if (!isList)
            lvLookupTableView->clearSelection();
        // Sync runs only when the sync list has a source.
        if (fValSyncList->HasOrigList())
            fValSyncList->Sync();
        lvLookupTableView->setUpdatesEnabled(true);
        lvLookupTableView->viewport()->update();
    });
}

void Tfrm_TemplateColumnEdit::updateControlVisibility()
{
    const TkTemplateColumn* column = Column();
    const bool manual = column && column->AutomaticType() == TkTemplateColumn::atManual;
    rbNumeric->setEnabled(manual);
    rbText->setEnabled(manual);
    for (QWidget* control :
         std::initializer_list<QWidget*>{ckNotNull, edtDefaultValue, lblDefaultValue,
                                         lblAssignedLookupLabel, lblLookupTableName})
        control->setVisible(manual);
    // Evaluated only when manual is true, which already implies that column is non-null.
    lvLookupTableView->setVisible(manual && column->IsList());
}

void Tfrm_TemplateColumnEdit::updateActions()
{
    const TkTemplateColumn* column = Column();
    const bool numeric = column && column->IsNumeric();
    actnColTitleEdit->setEnabled(column != nullptr);
    // For example, with 5 places only Less is enabled; with 0 places only More is enabled; on a
    // text column neither is.
    actnMoreDecimals->setEnabled(numeric && column->DecimalPlaces() < kMaxDecimals);
    actnLessDecimals->setEnabled(numeric && column->DecimalPlaces() > 0);
    // Tables can be assigned only to a manual column whose template has a lookup table container.
    actnAssignLookupTable->setEnabled(column &&
                                      column->AutomaticType() == TkTemplateColumn::atManual &&
                                      fTemplate && fTemplate->LookupTableContainer());
}

void Tfrm_TemplateColumnEdit::rbClick()
{
    // Writes to the column only when the radio pair and the column disagree.
    if (TkTemplateColumn* column = Column();
        column && column->IsNumeric() != rbNumeric->isChecked())
        column->setIsNumeric(rbNumeric->isChecked());
}

void Tfrm_TemplateColumnEdit::ckNotNullClick()
{
    if (TkTemplateColumn* column = Column();
        column && column->IsNotNull() != ckNotNull->isChecked())
        column->setIsNotNull(ckNotNull->isChecked());
}

void Tfrm_TemplateColumnEdit::edtDefaultValueChange()
{
    // Code that shows the column's own value asks here too: only a real edit is written.
    TkTemplateColumn* column = Column();
    if (column && column->DefaultValue() != edtDefaultValue->text())
        column->setDefaultValue(edtDefaultValue->text());
}

void Tfrm_TemplateColumnEdit::actnColTitleEditExecute()
{
    TkTemplateColumn* column = Column();
    if (!column)
        return;
    QString heading = column->Name();
    // The prompt starts from the current heading. Column() is read again afterwards, because the
    // card can lose its column while the prompt is open.
    if (Prompts::instance().askText(QStringLiteral("Edit column heading"),
                                    QStringLiteral("New column heading: "), column->Name(), heading,
                                    this) &&
        (column = Column()))
        column->setName(heading);
}

void Tfrm_TemplateColumnEdit::actnAssignLookupTableExecute()
{
    TkTemplateColumn* column = Column();
    TkTemplate* aTemplate = Template();
    // Repeats the action's enabling conditions at run time.
    if (!column || !aTemplate || column->AutomaticType() != TkTemplateColumn::atManual)
        return;
    Tfrm_TemplateColAssignLTable dialog(this);
    dialog.setLookupTableContainer(aTemplate->LookupTableContainer());
    dialog.setTemplateColumn(column);
    // The dialog receives the column and the template's container; any assignment is left to the
    // dialog.
    kExecDialog(&dialog);
}

void Tfrm_TemplateColumnEdit::actnMoreDecimalsExecute()
{
    TkTemplateColumn* column = Column();
    // Same bound as the action enabling: from 5 places no step is taken.
    if (column && column->IsNumeric() && column->DecimalPlaces() < kMaxDecimals)
        column->setDecimalPlaces(column->DecimalPlaces() + 1);
}

void Tfrm_TemplateColumnEdit::actnLessDecimalsExecute()
{
    TkTemplateColumn* column = Column();
    // Stops at 0, so the count never goes negative.
    if (column && column->IsNumeric() && column->DecimalPlaces() > 0)
        column->setDecimalPlaces(column->DecimalPlaces() - 1);
}
