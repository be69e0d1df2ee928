#pragma once
// Exceptions never cross Qt's event loop. Slots, event handlers and the
// application's notify run their work through kRunGuarded, which catches whatever
// is thrown, takes down what the exception report needs (class, message, stack,
// thread, focused widget) and hands it to the installed exception sink. The editor
// installs the exception report dialog as the sink; without one the error is
// written to the log.
//
// The sink is called on the thread that caught the exception; the sink decides
// how to reach the user-interface thread.
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>

// What the exception report shows of one caught exception.
struct TkExceptionInfo {
    QString className;       // "EkPersistent", "std::runtime_error", "int"
    QString message;         // the exception's message; empty for objects that are not exceptions
    QString cause;           // the underlying error of an EkException, if any
    bool isException = true; // false when the thrown object is not a std::exception
    QStringList stack;       // one frame a line: where an EkException was made, else where caught
    QDateTime stackTime;     // when that stack was taken
    qint64 threadId = 0;     // kernel thread id of the thread that caught it
    QString threadName;      // that thread's name
    bool mainThread = true;  // caught on the user-interface thread
    QPointer<QWidget> activeControl; // focused widget when caught (user-interface thread only)
};

// Describes the exception being handled; call only inside a catch block.
TkExceptionInfo kCaptureCurrentException();
// Describes the given exception; the stack of a foreign exception is taken here.
TkExceptionInfo kCaptureException(const std::exception_ptr& error);

// The calling thread's stack, one frame a line, this function's caller first.
QStringList kCurrentStack();

// Kernel thread ids and names, for the report.
qint64 kCurrentThreadId();
qint64 kMainThreadId();
QString kThreadName(qint64 threadId);
bool kIsMainThread();

using TkExceptionSink = std::function<void(const TkExceptionInfo&)>;

// Installs the sink (nullptr removes it) and returns the one it replaces.
TkExceptionSink kSetExceptionSink(TkExceptionSink sink);

// Hands the exception being handled to the sink; call only inside a catch block.
// Never throws: a sink that fails is written to the log.
void kReportCurrentException() noexcept;

// Runs the action; an exception it raises is reported and goes no further.
// True when the action ran to its end.
template <typename F> bool kRunGuarded(F&& action) noexcept
{
    try {
        action();
        return true;
    } catch (...) {
        kReportCurrentException();
        return false;
    }
}

// Marks the calling thread as painting for the lifetime of the guard. Errors
// reported meanwhile must not open windows from inside the paint event; the
// exception report queues them instead.
class TkPaintScope {
public:
    TkPaintScope();
    ~TkPaintScope();
    TkPaintScope(const TkPaintScope&) = delete;
    TkPaintScope& operator=(const TkPaintScope&) = delete;
};

// True while the calling thread is inside a TkPaintScope.
bool kInPaint();
