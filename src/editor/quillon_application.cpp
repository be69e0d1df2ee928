/*
 * Creates the program's application object, whose notify sends every event through kNotifyGuarded,
 * and sets the names Qt reports for the program.
 */
#include "editor/quillon_application.h"

#include "editor/controls/exception_guard.h"

#include <QEvent>

namespace {

// Events during which the window is being painted.
bool isPainting(const QEvent* event)
{
    return event && (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest);
}

} // namespace

QuillonApplication::QuillonApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QuillonApplication::notify(QObject* receiver, QEvent* event)
{
    return kNotifyGuarded(event, [&] { return QApplication::notify(receiver, event); });
}

void kSetApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Lumavex"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumavex Quillon"));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumavex-quillon"));
}

bool kNotifyGuarded(QEvent* event, const std::function<bool()>& deliver) noexcept
{
    const bool painting = isPainting(event);
    try {
        if (painting) {
            TkPaintScope scope;
            return deliver();
        }
        return deliver();
    } catch (...) {
        // The paint scope ended when the exception left the try block, so a fresh one wraps the
        // report of a failed paint.
        if (painting) {
            TkPaintScope scope;
            kReportCurrentException();
        } else {
            kReportCurrentException();
        }
        // False marks the event as unhandled; nothing leaves this function.
        return false;
    }
}
