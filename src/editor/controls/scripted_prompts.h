#pragma once
// Prompts answered from a script, for tests. Each kind of question has its own
// queue of answers, used in order; every question asked is recorded. A question
// for which no answer was scripted throws std::logic_error (after it is
// recorded), so a test never hangs on a dialog and never goes on with a made-up
// answer. Messages need no answer: they are only recorded.
#include "editor/controls/prompts.h"

#include <QColor>
#include <QList>
#include <QString>

#include <deque>

class ScriptedPrompts : public Prompts {
public:
    enum class Kind { Text, TwoTexts, YesNo, File, Color, Message };

    // One question as it was asked.
    struct Question {
        Kind kind = Kind::Text;
        QString caption;
        QString text;   // the label, the Yes/No question or the message
        QString text2;  // the second label of two texts
        QString value1; // what the text fields started with
        QString value2;
        Icon icon = Icon::Information;
        FileRequest file;
        QColor color; // the colour the colour dialog started with
        QWidget* parent = nullptr;
    };

    void answerText(const QString& aText);
    void cancelText();
    // The texts typed; confirming them throws when a validator would keep OK disabled.
    void answerTwoTexts(const QString& aValue1, const QString& aValue2);
    void cancelTwoTexts();
    void answerYes();
    void answerNo();
    // aFileName as chosen, with the file type at aType selected.
    void answerFile(const QString& aFileName, int aType = 0);
    void cancelFile();
    void answerColor(const QColor& aColor);
    void cancelColor();

    const QList<Question>& questions() const { return fQuestions; }
    QList<Question> questionsOf(Kind aKind) const;
    // The last question asked (throws std::logic_error when none was).
    const Question& lastQuestion() const;
    // Scripted answers that no question has used yet.
    int unusedAnswers() const;
    // Forgets the questions and the unused answers.
    void reset();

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

private:
    struct Answer {
        bool accepted = false;
        QString value1;
        QString value2;
        int type = 0;
        QColor color;
    };

    Answer takeAnswer(Kind aKind);
    std::deque<Answer>& queueOf(Kind aKind);

    QList<Question> fQuestions;
    std::deque<Answer> fTexts;
    std::deque<Answer> fTwoTexts;
    std::deque<Answer> fYesNo;
    std::deque<Answer> fFiles;
    std::deque<Answer> fColors;
};
