#pragma once
// The program's application object. Its notify is the backstop of the rule that
// exceptions never cross Qt's event loop: whatever an event handler lets escape
// is caught here and reported (see tfrm_jcl_exception.h). An exception
// raised while a paint event is delivered is reported as from painting, so the
// report waits until the paint is over.
#include <QApplication>

#include <functional>

class QuillonApplication : public QApplication {
    Q_OBJECT
public:
    QuillonApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Names the program to Qt: organisation, application title "Lumavex Quillon" and
// desktop file. No display name is set: Qt would append it to every window caption,
// and the captions are the forms' own texts.
void kSetApplicationIdentity();

// Delivers an event through `deliver`, catching and reporting what it throws
// (false then). The notify of QuillonApplication, separate for the tests.
bool kNotifyGuarded(QEvent* event, const std::function<bool()>& deliver) noexcept;
