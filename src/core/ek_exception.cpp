/*
 * Builds the exception's message, its cause and a capture of the stack at construction, and turns
 * any caught exception into one line of text. The system's own exceptions are named by class with
 * their cause; any other exception is described by what().
 */
#include "core/ek_exception.h"

#include <boost/stacktrace.hpp>

#include <sstream>

EkException::EkException(const QString& message) : EkException(message, QString()) {}

EkException::EkException(const QString& message, const QString& cause)
    : std::runtime_error(message.toStdString()), fMessage(message), fCause(cause),
      fStack(std::make_shared<boost::stacktrace::stacktrace>())
{
}

QString EkException::stackText() const
{
    if (!fStack)
        return {};
    // The opaque pointer was made as a stacktrace in the constructor, so casting back to that type
    // is what lets it be printed.
    const auto& trace = *static_cast<const boost::stacktrace::stacktrace*>(fStack.get());
    std::ostringstream out;
    out << trace;
    return QString::fromStdString(out.str());
}

QString kDescribeException(const std::exception& e)
{
    if (const auto* ek = dynamic_cast<const EkException*>(&e)) {
        // For example, an EkPersistent with message "File locked externally." and cause "a.lck:
        // held by another open" reads "EkPersistent: File locked externally. (a.lck: held by
        // another open)".
        QString text = QString::fromLatin1(ek->className()) + QStringLiteral(": ") + ek->message();
        if (!ek->cause().isEmpty())
            text += QStringLiteral(" (") + ek->cause() + QStringLiteral(")");
        return text;
    }
    return QString::fromUtf8(e.what());
}
