/*
 * Turns a caught exception into a TkExceptionInfo and hands it to the one installed sink.
 * kCaptureException rethrows the exception_ptr to tell an EkException, a std::exception and any
 * other thrown object apart. It takes the stack from the EkException when that carries one, and
 * otherwise from the catching thread. It adds the kernel thread id and the name read from /proc.
 * kReportCurrentException copies the sink under the mutex and calls it outside the lock. A
 * thread-local counter, kept by TkPaintScope, tells whether the calling thread is painting.
 */
#include "editor/controls/exception_guard.h"

#include "core/ek_exception.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>

#include <cxxabi.h>
#include <mutex>
#include <sstream>
#include <typeinfo>
#include <unistd.h>

namespace {

// Guards the sink slot; every read and write of sinkSlot() below happens under it.
std::mutex gSinkMutex;
TkExceptionSink& sinkSlot()
{
    // Never deleted, so a report made while static objects are destroyed still finds a live slot.
    static TkExceptionSink* sink = new TkExceptionSink; // outlives static objects
    return *sink;
}

// Per thread, so nested TkPaintScopes on one thread add up without touching other threads.
thread_local int tPaintDepth = 0;

// With skip 0 the trace starts at the caller of this function; kCurrentStack passes 1 so its own
// frame is dropped as well.
QStringList currentStack(std::size_t skip)
{
    // Frame 0 is this function; the caller's frames follow.
    const boost::stacktrace::stacktrace trace(skip + 1, static_cast<std::size_t>(-1));
    QStringList lines;
    for (const auto& frame : trace) {
        std::ostringstream out;
        out << frame;
        lines << QString::fromStdString(out.str());
    }
    return lines;
}

// Blank lines are dropped and each frame is trimmed, matching the one-frame-a-line form of
// currentStack.
QStringList splitStack(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

QString demangled(const char* name)
{
    return QString::fromStdString(boost::core::demangle(name));
}

} // namespace

QStringList kCurrentStack()
{
    return currentStack(1);
}

qint64 kCurrentThreadId()
{
    return static_cast<qint64>(::gettid());
}

qint64 kMainThreadId()
{
    // The program's first thread has the process id as its thread id.
    return static_cast<qint64>(::getpid());
}

// Empty when the comm file cannot be opened, for instance when that thread has already ended.
QString kThreadName(qint64 threadId)
{
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(threadId));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// With an application object the owner thread of the application decides; without one the kernel
// ids are compared.
bool kIsMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (app)
        return QThread::currentThread() == app->thread();
    return kCurrentThreadId() == kMainThreadId();
}

TkExceptionInfo kCaptureException(const std::exception_ptr& error)
{
    TkExceptionInfo info;
    info.threadId = kCurrentThreadId();
    info.threadName = kThreadName(info.threadId);
    info.mainThread = kIsMainThread();
    info.stackTime = QDateTime::currentDateTime();
    // Only a QApplication, not a bare QCoreApplication, has a focus widget, and it may be asked
    // only on the user-interface thread.
    if (info.mainThread && qobject_cast<QApplication*>(QCoreApplication::instance()))
        info.activeControl = QApplication::focusWidget();
    // A null exception_ptr still gives a report, taken at the point of capture and marked as no
    // exception.
    if (!error) {
        info.isException = false;
        info.className = QStringLiteral("(no exception)");
        info.stack = currentStack(0);
        return info;
    }
    try {
        std::rethrow_exception(error);
    } catch (const EkException& e) {
        info.className = QString::fromLatin1(e.className());
        info.message = e.message();
        info.cause = e.cause();
        info.stack = splitStack(e.stackText());
        // An EkException without stack text falls back to where it was caught.
        if (info.stack.isEmpty())
            info.stack = currentStack(0);
    } catch (const std::exception& e) {
        info.className = demangled(typeid(e).name());
        info.message = QString::fromUtf8(e.what());
        info.stack = currentStack(0);
    } catch (...) {
        // A thrown non-exception such as an int is named by its type; a null type gives
        // "(unknown)".
        const std::type_info* type = abi::__cxa_current_exception_type();
        info.className = type ? demangled(type->name()) : QStringLiteral("(unknown)");
        info.isException = false;
        info.stack = currentStack(0);
    }
    return info;
}

TkExceptionInfo kCaptureCurrentException()
{
    return kCaptureException(std::current_exception());
}

TkExceptionSink kSetExceptionSink(TkExceptionSink sink)
{
    std::lock_guard lock(gSinkMutex);
    TkExceptionSink previous = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return previous;
}

void kReportCurrentException() noexcept
{
    try {
        const TkExceptionInfo info = kCaptureCurrentException();
        TkExceptionSink sink;
        {
            std::lock_guard lock(gSinkMutex);
            // The sink is copied so it runs unlocked; a sink that calls kSetExceptionSink would
            // otherwise block on this non-recursive mutex.
            sink = sinkSlot();
        }
        if (sink) {
            sink(info);
            return;
        }
        qCritical("Unhandled exception %s: %s", qPrintable(info.className),
                  qPrintable(info.message));
    } catch (...) {
        qCritical("An exception could not be reported");
    }
}

TkPaintScope::TkPaintScope()
{
    ++tPaintDepth;
}

TkPaintScope::~TkPaintScope()
{
    --tPaintDepth;
}

bool kInPaint()
{
    return tPaintDepth > 0;
}
