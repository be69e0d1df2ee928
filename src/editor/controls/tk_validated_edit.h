#pragma once
// A one-line edit that shows in its valid or its invalid colour what its
// validation handler answers. Typing re-colours after every change; text set by
// the program does not (call Validate after setting it, or Reset to empty it).
// Enter commits like leaving the field: the parent takes the focus and OnExit runs.
#include <QColor>
#include <QLineEdit>

#include <functional>

class TkValidatedEdit : public QLineEdit {
    Q_OBJECT
public:
    using NotifyEvent = std::function<void(TkValidatedEdit* Sender)>;
    // AValid starts true; the handler sets it false for an invalid text.
    using TkValidateEvent = std::function<void(TkValidatedEdit* Sender, bool& AValid)>;

    explicit TkValidatedEdit(QWidget* parent = nullptr);

    // True unless OnValidate says otherwise.
    bool Valid();
    // Runs the change (OnChange, then the colour) as if the user had typed.
    void Validate();
    // Empties the text and shows the valid colour, without a change.
    void Reset();

    QColor ValidColor() const { return FValidColor; }
    // Stores the colour and shows it at once.
    void SetValidColor(const QColor& color);
    QColor InvalidColor() const { return FInvalidColor; }
    void SetInvalidColor(const QColor& color) { FInvalidColor = color; }
    // The colour the edit shows now.
    QColor Color() const;

    NotifyEvent OnChange;
    NotifyEvent OnExit;
    TkValidateEvent OnValidate;

protected:
    // OnChange, then the colour by Valid unless the text is being set from code.
    virtual void Change();
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setColor(const QColor& color);
    void doExit();

    bool FChangingFromCode = false;
    QColor FValidColor = QColor(Qt::white);
    QColor FInvalidColor = QColor(Qt::red);
    bool fCommitting = false; // Enter is moving the focus away
    bool fExitDone = false;   // OnExit ran while it did
};
