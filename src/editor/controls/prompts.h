#pragma once
// The questions the program puts to the user: a line of text, two texts, Yes or
// No, a file to open or save, a colour, and plain messages. Every form asks
// through Prompts::instance(), so the tests can put a ScriptedPrompts in place of
// the dialogs (scripted_prompts.h).
//
// The public operations are fixed; a new way of asking implements the protected
// do... operations. A parent of nullptr means the active window.
#include <QColor>
#include <QList>
#include <QString>

#include <functional>

class QWidget;

class Prompts {
public:
    enum class Icon { Information, Warning, Error, Confirmation };

    // One file type of a file dialog: the text shown and the mask of the files listed.
    struct FileType {
        QString description;
        QString mask;
        friend bool operator==(const FileType&, const FileType&) = default;
    };

    struct FileRequest {
        enum class Mode { Open, Save };
        Mode mode = Mode::Save;
        QString caption;
        QList<FileType> types;
        int selectedType = 0;
        // The name (or path) the dialog starts with.
        QString fileName;
        // Save only: the dialog itself asks before an existing file is taken. Off
        // when the caller changes the name afterwards and asks about the final one.
        bool confirmOverwrite = false;
        QWidget* parent = nullptr;
    };

    // True when the two texts may be confirmed (OK stays disabled otherwise).
    using TwoTextsValidator = std::function<bool(const QString&, const QString&)>;

    Prompts() = default;
    virtual ~Prompts();
    Prompts(const Prompts&) = delete;
    Prompts& operator=(const Prompts&) = delete;

    // One line of text, starting as aDefault. On OK aValue is the text as typed and
    // the result true; on Cancel aValue is left as it was.
    bool askText(const QString& aCaption, const QString& aLabel, const QString& aDefault,
                 QString& aValue, QWidget* aParent = nullptr);

    // Two lines of text, starting as aValue1 and aValue2; both are replaced on OK only.
    bool askTwoTexts(const QString& aCaption, const QString& aLabel1, const QString& aLabel2,
                     QString& aValue1, QString& aValue2, const TwoTextsValidator& aValidator = {},
                     QWidget* aParent = nullptr);

    // Yes and No, No the default (Enter and Escape answer No). True for Yes.
    bool askYesNo(const QString& aCaption, const QString& aText, Icon aIcon = Icon::Confirmation,
                  QWidget* aParent = nullptr);

    // A save dialog with one file type ("Excel Files *.xlsx", "*.xlsx"). It does not
    // ask about overwriting: the caller does, about the name it will really write.
    bool chooseSaveFile(const QString& aCaption, const QString& aFilterDescription,
                        const QString& aMask, QString& aFileName, QWidget* aParent = nullptr);
    // An open dialog with one file type; the file must exist.
    bool chooseOpenFile(const QString& aCaption, const QString& aFilterDescription,
                        const QString& aMask, QString& aFileName, QWidget* aParent = nullptr);
    // Any file dialog. On OK aFileName is the chosen file and aChosenType (when
    // given) the index of the file type selected; on Cancel both are left as they were.
    bool chooseFile(const FileRequest& aRequest, QString& aFileName, int* aChosenType = nullptr);

    // A colour, starting as aInitial; aColor is replaced on OK only.
    bool chooseColor(const QColor& aInitial, QColor& aColor, QWidget* aParent = nullptr);

    // A message with an OK button.
    void showMessage(const QString& aCaption, const QString& aText, Icon aIcon = Icon::Information,
                     QWidget* aParent = nullptr);

    // The prompts the program asks through; the Qt dialogs unless another was set.
    static Prompts& instance();
    // Sets the prompts to ask through (not owned); nullptr returns to the Qt dialogs.
    static void setInstance(Prompts* aPrompts);

protected:
    virtual bool doAskText(const QString& aCaption, const QString& aLabel, const QString& aDefault,
                           QString& aValue, QWidget* aParent) = 0;
    virtual bool doAskTwoTexts(const QString& aCaption, const QString& aLabel1,
                               const QString& aLabel2, QString& aValue1, QString& aValue2,
                               const TwoTextsValidator& aValidator, QWidget* aParent) = 0;
    virtual bool doAskYesNo(const QString& aCaption, const QString& aText, Icon aIcon,
                            QWidget* aParent) = 0;
    virtual bool doChooseFile(const FileRequest& aRequest, QString& aFileName,
                              int& aChosenType) = 0;
    virtual bool doChooseColor(const QColor& aInitial, QColor& aColor, QWidget* aParent) = 0;
    virtual void doShowMessage(const QString& aCaption, const QString& aText, Icon aIcon,
                               QWidget* aParent) = 0;
};

// Puts a Prompts in place for its lifetime and then restores the one before.
class PromptsScope {
public:
    explicit PromptsScope(Prompts& aPrompts);
    ~PromptsScope();
    PromptsScope(const PromptsScope&) = delete;
    PromptsScope& operator=(const PromptsScope&) = delete;

private:
    Prompts* fPrevious;
};

// The questions as Qt dialogs: QInputDialog, a two-field dialog, QMessageBox,
// QFileDialog and QColorDialog, each modal on its parent.
class QtPrompts : public Prompts {
protected:
    bool doAskText(const QString& aCaption, const QString& aLabel, const QString& aDefault,
                   QString& aValue, QWidget* aParent) override;
    bool doAskTwoTexts(const QString& aCaption, const QString& aLabel1, const QString& aLabel2,
                       QString& aValue1, QString& aValue2, const TwoTextsValidator& aValidator,
                       QWidget* aParent) override;
    bool doAskYesNo(const QString& aCaption, const QString& aText, Icon aIcon,
                    QWidget* aParent) override;
    bool doChooseFile(const FileRequest& aRequest, QString& aFileName, int& aChosenType) override;
    bool doChooseColor(const QColor& aInitial, QColor& aColor, QWidget* aParent) override;
    void doShowMessage(const QString& aCaption, const QString& aText, Icon aIcon,
                       QWidget* aParent) override;
};
