/*
 * Stands in for the dialogs in tests. Each do... operation records a Question in fQuestions, then
 * takes the front Answer from the queue of its kind and passes its values back through the
 * out-parameters. The answer... and cancel... calls fill five deques, one per kind. A default
 * Answer has accepted false, so it reads as Cancel or No. Recording comes before taking, so on an
 * empty queue the exception can name the question, and lastQuestion() still shows it. Messages are
 * only recorded and never reach a queue.
 */
#include "editor/controls/scripted_prompts.h"

#include <stdexcept>
#include <string>

namespace {

const char* kindName(ScriptedPrompts::Kind aKind)
{
    switch (aKind) {
    case ScriptedPrompts::Kind::Text:
        return "text";
    case ScriptedPrompts::Kind::TwoTexts:
        return "two texts";
    case ScriptedPrompts::Kind::YesNo:
        return "Yes/No";
    case ScriptedPrompts::Kind::File:
        return "file";
    case ScriptedPrompts::Kind::Color:
        return "colour";
    case ScriptedPrompts::Kind::Message:
        return "message";
    }
    return "?";
}

// Names a question in an exception; a Yes/No question captioned "Delete" with text "Sure?" gives:
// Yes/No question "Delete" / "Sure?".
std::string describe(const ScriptedPrompts::Question& aQuestion)
{
    return std::string(kindName(aQuestion.kind)) + " question \"" +
           aQuestion.caption.toStdString() + "\" / \"" + aQuestion.text.toStdString() + "\"";
}

} // namespace

void ScriptedPrompts::answerText(const QString& aText)
{
    // The fields follow Answer's order (accepted, value1, value2, type, color); a text answer uses
    // only value1.
    fTexts.push_back({true, aText, {}, 0, {}});
}

void ScriptedPrompts::cancelText()
{
    // An empty Answer has accepted false, so the question reads as cancelled; every cancel... and
    // answerNo rely on this.
    fTexts.push_back({});
}

void ScriptedPrompts::answerTwoTexts(const QString& aValue1, const QString& aValue2)
{
    fTwoTexts.push_back({true, aValue1, aValue2, 0, {}});
}

void ScriptedPrompts::cancelTwoTexts()
{
    fTwoTexts.push_back({});
}

void ScriptedPrompts::answerYes()
{
    fYesNo.push_back({true, {}, {}, 0, {}});
}

void ScriptedPrompts::answerNo()
{
    fYesNo.push_back({});
}

void ScriptedPrompts::answerFile(const QString& aFileName, int aType)
{
    // aType is checked only when the answer is taken, against the types of the request asked then.
    fFiles.push_back({true, aFileName, {}, aType, {}});
}

void ScriptedPrompts::cancelFile()
{
    fFiles.push_back({});
}

void ScriptedPrompts::answerColor(const QColor& aColor)
{
    fColors.push_back({true, {}, {}, 0, aColor});
}

void ScriptedPrompts::cancelColor()
{
    fColors.push_back({});
}

QList<ScriptedPrompts::Question> ScriptedPrompts::questionsOf(Kind aKind) const
{
    QList<Question> result;
    for (const Question& question : fQuestions)
        if (question.kind == aKind)
            result.append(question);
    return result;
}

const ScriptedPrompts::Question& ScriptedPrompts::lastQuestion() const
{
    if (fQuestions.isEmpty())
        throw std::logic_error("No question was asked");
    return fQuestions.last();
}

int ScriptedPrompts::unusedAnswers() const
{
    // Messages never add to this count, so it is 0 once a test has used every scripted answer.
    return static_cast<int>(fTexts.size() + fTwoTexts.size() + fYesNo.size() + fFiles.size() +
                            fColors.size());
}

void ScriptedPrompts::reset()
{
    // Questions and answers are cleared together, so every later question throws unless it is
    // answered anew.
    fQuestions.clear();
    fTexts.clear();
    fTwoTexts.clear();
    fYesNo.clear();
    fFiles.clear();
    fColors.clear();
}

std::deque<ScriptedPrompts::Answer>& ScriptedPrompts::queueOf(Kind aKind)
{
    switch (aKind) {
    case Kind::Text:
        return fTexts;
    case Kind::TwoTexts:
        return fTwoTexts;
    case Kind::YesNo:
        return fYesNo;
    case Kind::File:
        return fFiles;
    case Kind::Color:
        return fColors;
    case Kind::Message:
        break;
    }
    // Reached for Message, which has no queue, and for any value outside the enumeration.
    throw std::logic_error("Messages take no scripted answer");
}

// The next answer for the question just recorded.
ScriptedPrompts::Answer ScriptedPrompts::takeAnswer(Kind aKind)
{
    std::deque<Answer>& queue = queueOf(aKind);
    // The question was appended before this call, so fQuestions.last() is the one left without an
    // answer.
    if (queue.empty())
        throw std::logic_error("Unscripted " + describe(fQuestions.last()));
    // The answer is removed whether it accepts or cancels, so each scripted answer serves exactly
    // one question.
    Answer answer = queue.front();
    queue.pop_front();
    return answer;
}

bool ScriptedPrompts::doAskText(const QString& aCaption, const QString& aLabel,
                                const QString& aDefault, QString& aValue, QWidget* aParent)
{
    Question question;
    question.kind = Kind::Text;
    question.caption = aCaption;
    question.text = aLabel;
    question.value1 = aDefault;
    question.parent = aParent;
    fQuestions.append(question);
    const Answer answer = takeAnswer(Kind::Text);
    if (!answer.accepted)
        return false;
    aValue = answer.value1;
    return true;
}

bool ScriptedPrompts::doAskTwoTexts(const QString& aCaption, const QString& aLabel1,
                                    const QString& aLabel2, QString& aValue1, QString& aValue2,
                                    const TwoTextsValidator& aValidator, QWidget* aParent)
{
    Question question;
    question.kind = Kind::TwoTexts;
    question.caption = aCaption;
    question.text = aLabel1;
    question.text2 = aLabel2;
    question.value1 = aValue1;
    question.value2 = aValue2;
    question.parent = aParent;
    fQuestions.append(question);
    const Answer answer = takeAnswer(Kind::TwoTexts);
    if (!answer.accepted)
        return false;
    // The validator stands in for the disabled OK button. An accepted answer it refuses throws,
    // and aValue1 and aValue2 stay untouched.
    if (aValidator && !aValidator(answer.value1, answer.value2))
        throw std::logic_error("OK is disabled for the scripted texts \"" +
                               answer.value1.toStdString() + "\", \"" +
                               answer.value2.toStdString() + "\" of " + describe(question));
    aValue1 = answer.value1;
    aValue2 = answer.value2;
    return true;
}

bool ScriptedPrompts::doAskYesNo(const QString& aCaption, const QString& aText, Icon aIcon,
                                 QWidget* aParent)
{
    Question question;
    question.kind = Kind::YesNo;
    question.caption = aCaption;
    question.text = aText;
    question.icon = aIcon;
    question.parent = aParent;
    fQuestions.append(question);
    return takeAnswer(Kind::YesNo).accepted;
}

bool ScriptedPrompts::doChooseFile(const FileRequest& aRequest, QString& aFileName,
                                   int& aChosenType)
{
    Question question;
    question.kind = Kind::File;
    question.caption = aRequest.caption;
    question.text = aRequest.fileName;
    question.file = aRequest;
    question.parent = aRequest.parent;
    fQuestions.append(question);
    const Answer answer = takeAnswer(Kind::File);
    if (!answer.accepted)
        return false;
    // Type 0 is always allowed, even when the request lists no types, so answerFile's default fits
    // any request. Any other index must be below types.size(): with two types, 1 passes and 2
    // throws.
    if (answer.type < 0 || (answer.type > 0 && answer.type >= aRequest.types.size()))
        throw std::logic_error("The scripted file type " + std::to_string(answer.type) +
                               " is not offered by " + describe(question));
    aFileName = answer.value1;
    aChosenType = answer.type;
    return true;
}

bool ScriptedPrompts::doChooseColor(const QColor& aInitial, QColor& aColor, QWidget* aParent)
{
    Question question;
    question.kind = Kind::Color;
    question.color = aInitial;
    question.parent = aParent;
    fQuestions.append(question);
    const Answer answer = takeAnswer(Kind::Color);
    if (!answer.accepted)
        return false;
    aColor = answer.color;
    return true;
}

void ScriptedPrompts::doShowMessage(const QString& aCaption, const QString& aText, Icon aIcon,
                                    QWidget* aParent)
{
    Question question;
    // There is no takeAnswer here, so a message can never throw for a missing answer.
    question.kind = Kind::Message;
    question.caption = aCaption;
    question.text = aText;
    question.icon = aIcon;
    question.parent = aParent;
    fQuestions.append(question);
}
