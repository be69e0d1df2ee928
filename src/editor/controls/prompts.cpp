/*
 * Prompts is the replaceable front end for every user question. Its public methods forward to
 * protected virtual do* methods. instance() returns the installed Prompts, or else a
 * function-local QtPrompts, and PromptsScope installs one for a scope and restores the one before.
 * QtPrompts answers each call with a modal Qt dialog owned by the given parent or, without one, by
 * the active window. Default buttons are set through kSetDefaultButton and the caption through
 * kFitCaption or a matching minimum width. Every method returns false on cancel and writes its
 * outputs only on success.
 */
#include "editor/controls/prompts.h"

#include "editor/controls/forms_misc.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// Not owned; the installed instance clears it when it is destroyed.
Prompts* gInstance = nullptr;

// The active window may be null as well, and the dialog is then a top-level window.
QWidget* ownerOf(QWidget* aParent)
{
    return aParent ? aParent : QApplication::activeWindow();
}

QMessageBox::Icon messageIcon(Prompts::Icon aIcon)
{
    switch (aIcon) {
    case Prompts::Icon::Information:
        return QMessageBox::Information;
    case Prompts::Icon::Warning:
        return QMessageBox::Warning;
    case Prompts::Icon::Error:
        return QMessageBox::Critical;
    case Prompts::Icon::Confirmation:
        return QMessageBox::Question;
    }
    // Reached only for a value outside the listed enumerators.
    return QMessageBox::NoIcon;
}

// Two labelled lines of text with OK and Cancel; OK is enabled while the
// validator, if any, accepts the texts.
class TwoTextsDialog : public QDialog {
public:
    // The validator is moved into the dialog, so the caller's copy stays untouched.
    TwoTextsDialog(const QString& aCaption, const QString& aLabel1, const QString& aLabel2,
                   const QString& aValue1, const QString& aValue2,
                   Prompts::TwoTextsValidator aValidator, QWidget* aParent)
        : QDialog(aParent), fValidator(std::move(aValidator))
    {
        setWindowTitle(aCaption);
        setObjectName(QStringLiteral("TwoTextsDialog"));
        fEdit1 = new QLineEdit(aValue1, this);
        fEdit1->setObjectName(QStringLiteral("value1Edit"));
        fEdit2 = new QLineEdit(aValue2, this);
        fEdit2->setObjectName(QStringLiteral("value2Edit"));
        fButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        auto* form = new QFormLayout;
        form->addRow(aLabel1, fEdit1);
        form->addRow(aLabel2, fEdit2);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(fButtons);
        // OK is the default for Enter in either field; Cancel still takes Enter while it has the
        // focus.
        kSetDefaultButton(this, fButtons->button(QDialogButtonBox::Ok),
                          fButtons->button(QDialogButtonBox::Cancel));
        // Called after the layout is set, as kFitCaption needs, so the caption's width is added to
        // the column.
        kFitCaption(this);
        connect(fButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(fButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(fEdit1, &QLineEdit::textChanged, this, [this] { updateOk(); });
        connect(fEdit2, &QLineEdit::textChanged, this, [this] { updateOk(); });
        // Run once at construction, so initial values the validator rejects disable OK from the
        // start.
        updateOk();
    }

    QString value1() const { return fEdit1->text(); }
    QString value2() const { return fEdit2->text(); }

private:
    void updateOk()
    {
        // An empty validator accepts any pair of texts.
        const bool valid = !fValidator || fValidator(fEdit1->text(), fEdit2->text());
        fButtons->button(QDialogButtonBox::Ok)->setEnabled(valid);
    }

    Prompts::TwoTextsValidator fValidator;
    QLineEdit* fEdit1;
    QLineEdit* fEdit2;
    QDialogButtonBox* fButtons;
};

} // namespace

Prompts::~Prompts()
{
    // Only the installed instance resets the pointer; destroying any other Prompts leaves it
    // alone.
    if (gInstance == this)
        gInstance = nullptr;
}

bool Prompts::askText(const QString& aCaption, const QString& aLabel, const QString& aDefault,
                      QString& aValue, QWidget* aParent)
{
    return doAskText(aCaption, aLabel, aDefault, aValue, aParent);
}

bool Prompts::askTwoTexts(const QString& aCaption, const QString& aLabel1, const QString& aLabel2,
                          QString& aValue1, QString& aValue2, const TwoTextsValidator& aValidator,
                          QWidget* aParent)
{
    return doAskTwoTexts(aCaption, aLabel1, aLabel2, aValue1, aValue2, aValidator, aParent);
}

bool Prompts::askYesNo(const QString& aCaption, const QString& aText, Icon aIcon, QWidget* aParent)
{
    return doAskYesNo(aCaption, aText, aIcon, aParent);
}

bool Prompts::chooseSaveFile(const QString& aCaption, const QString& aFilterDescription,
                             const QString& aMask, QString& aFileName, QWidget* aParent)
{
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.caption = aCaption;
    request.types = {{aFilterDescription, aMask}};
    request.parent = aParent;
    return chooseFile(request, aFileName);
}

bool Prompts::chooseOpenFile(const QString& aCaption, const QString& aFilterDescription,
                             const QString& aMask, QString& aFileName, QWidget* aParent)
{
    FileRequest request;
    request.mode = FileRequest::Mode::Open;
    request.caption = aCaption;
    request.types = {{aFilterDescription, aMask}};
    request.parent = aParent;
    return chooseFile(request, aFileName);
}

bool Prompts::chooseFile(const FileRequest& aRequest, QString& aFileName, int* aChosenType)
{
    QString fileName;
    // Starts from the requested type, so the out value keeps it when the chosen filter is not
    // found among the filters.
    int chosenType = aRequest.selectedType;
    if (!doChooseFile(aRequest, fileName, chosenType))
        return false;
    // Outputs are written only after the dialog succeeded, so a cancel leaves aFileName as it was.
    aFileName = fileName;
    if (aChosenType)
        *aChosenType = chosenType;
    return true;
}

bool Prompts::chooseColor(const QColor& aInitial, QColor& aColor, QWidget* aParent)
{
    return doChooseColor(aInitial, aColor, aParent);
}

void Prompts::showMessage(const QString& aCaption, const QString& aText, Icon aIcon,
                          QWidget* aParent)
{
    doShowMessage(aCaption, aText, aIcon, aParent);
}

Prompts& Prompts::instance()
{
    if (gInstance)
        return *gInstance;
    // Used whenever nothing is installed, including after a scope restored a null pointer.
    static QtPrompts qtPrompts;
    return qtPrompts;
}

void Prompts::setInstance(Prompts* aPrompts)
{
    gInstance = aPrompts;
}

// Saves gInstance itself rather than instance(), so leaving the scope restores "none" instead of
// pinning the QtPrompts fallback. Nested scopes must end in reverse order.
PromptsScope::PromptsScope(Prompts& aPrompts) : fPrevious(gInstance)
{
    Prompts::setInstance(&aPrompts);
}

PromptsScope::~PromptsScope()
{
    Prompts::setInstance(fPrevious);
}

// ---------------------------------------------------------------------------

bool QtPrompts::doAskText(const QString& aCaption, const QString& aLabel, const QString& aDefault,
                          QString& aValue, QWidget* aParent)
{
    QInputDialog dialog(ownerOf(aParent));
    dialog.setWindowTitle(aCaption);
    dialog.setLabelText(aLabel);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(aDefault);
    // The dialog makes its layout and its buttons on its first size hint.
    (void)dialog.sizeHint();
    // The dialog takes its width from its layout, so its line edit carries the
    // width the caption needs.
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        const QMargins margins = dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
        // The margins are subtracted because the layout adds them around the line edit.
        edit->setMinimumWidth(kCaptionWidth(aCaption) - margins.left() - margins.right());
    }
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
        kSetDefaultButton(&dialog, buttons->button(QDialogButtonBox::Ok),
                          buttons->button(QDialogButtonBox::Cancel));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    aValue = dialog.textValue();
    return true;
}

bool QtPrompts::doAskTwoTexts(const QString& aCaption, const QString& aLabel1,
                              const QString& aLabel2, QString& aValue1, QString& aValue2,
                              const TwoTextsValidator& aValidator, QWidget* aParent)
{
    TwoTextsDialog dialog(aCaption, aLabel1, aLabel2, aValue1, aValue2, aValidator,
                          ownerOf(aParent));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    aValue1 = dialog.value1();
    aValue2 = dialog.value2();
    return true;
}

bool QtPrompts::doAskYesNo(const QString& aCaption, const QString& aText, Icon aIcon,
                           QWidget* aParent)
{
    QMessageBox box(messageIcon(aIcon), aCaption, aText, QMessageBox::Yes | QMessageBox::No,
                    ownerOf(aParent));
    // No is the default and the Escape answer, so Enter or Escape never means Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    auto* no = qobject_cast<QPushButton*>(box.button(QMessageBox::No));
    // No is passed as both the default and the cancel button, so it alone keeps Enter.
    kSetDefaultButton(&box, no, no);
    return box.exec() == QMessageBox::Yes;
}

bool QtPrompts::doChooseFile(const FileRequest& aRequest, QString& aFileName, int& aChosenType)
{
    const bool save = aRequest.mode == FileRequest::Mode::Save;
    QFileDialog dialog(ownerOf(aRequest.parent), aRequest.caption);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Overwrite confirmation stays on only for a save request that asks for it; an open dialog
    // never confirms.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(save && aRequest.confirmOverwrite));
    QStringList filters;
    for (const FileType& type : aRequest.types)
        filters << type.description + QStringLiteral(" (") + type.mask + QStringLiteral(")");
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // An out-of-range selectedType is ignored and the dialog keeps its first filter.
        if (aRequest.selectedType >= 0 && aRequest.selectedType < filters.size())
            dialog.selectNameFilter(filters.at(aRequest.selectedType));
    }
    if (!aRequest.fileName.isEmpty())
        dialog.selectFile(aRequest.fileName);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog that returns no file counts as a cancel.
    if (files.isEmpty())
        return false;
    aFileName = files.first();
    // The index of the chosen filter in the same list; -1 leaves aChosenType unchanged.
    const qsizetype type = filters.indexOf(dialog.selectedNameFilter());
    if (type >= 0)
        aChosenType = static_cast<int>(type);
    return true;
}

bool QtPrompts::doChooseColor(const QColor& aInitial, QColor& aColor, QWidget* aParent)
{
    QColorDialog dialog(aInitial, ownerOf(aParent));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QColor chosen = dialog.selectedColor();
    // An invalid colour counts as a cancel and leaves aColor unchanged.
    if (!chosen.isValid())
        return false;
    aColor = chosen;
    return true;
}

void QtPrompts::doShowMessage(const QString& aCaption, const QString& aText, Icon aIcon,
                              QWidget* aParent)
{
    QMessageBox box(messageIcon(aIcon), aCaption, aText, QMessageBox::Ok, ownerOf(aParent));
    box.setDefaultButton(QMessageBox::Ok);
    // With no cancel button given, OK is the only button left with autoDefault behaviour.
    kSetDefaultButton(&box, qobject_cast<QPushButton*>(box.button(QMessageBox::Ok)));
    box.exec();
}
