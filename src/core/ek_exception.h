#pragma once
// The exception family of the system. Every error a person may see carries a
// fixed English message; the stack where the exception was made and, where one
// error was turned into another, the underlying cause are kept for the
// exception report.
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

class EkException : public std::runtime_error {
public:
    explicit EkException(const QString& message);
    EkException(const QString& message, const QString& cause);

    QString message() const { return fMessage; }

    // The error that led to this one, in words ("" when there was none).
    QString cause() const { return fCause; }
    void setCause(const QString& cause) { fCause = cause; }

    // The stack at construction, one frame per line.
    QString stackText() const;

    // The class name shown in reports ("EkPersistent").
    virtual const char* className() const { return "EkException"; }

private:
    QString fMessage;
    QString fCause;
    std::shared_ptr<const void> fStack; // boost::stacktrace::stacktrace, kept opaque
};

#define QUILLON_DECLARE_EXCEPTION(Name, Base)                                                      \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        const char* className() const override { return #Name; }                                   \
    };

// Records, projects and files.
QUILLON_DECLARE_EXCEPTION(EkPersistent, EkException)
// A record or file written by a newer program ("..., Version is later than this program
// can read."): callers that treat it apart catch it by this type, never by its text.
QUILLON_DECLARE_EXCEPTION(EkVersionTooNew, EkPersistent)
// Special folders.
QUILLON_DECLARE_EXCEPTION(EkFile, EkException)
// The SQLite layer: "SQLite3 error: ..." with SQLite's own message.
QUILLON_DECLARE_EXCEPTION(EkSQLite3, EkException)
// Object tree and its nodes.
QUILLON_DECLARE_EXCEPTION(EkTree, EkException)
QUILLON_DECLARE_EXCEPTION(EkTreeNode, EkException)
// Settings of the logging program.
QUILLON_DECLARE_EXCEPTION(EkProgramSettings, EkException)
// An invalid pointer, such as a segment without its image.
QUILLON_DECLARE_EXCEPTION(EkInvalidPointer, EkException)

// Describes any caught exception in words, for causes and reports.
QString kDescribeException(const std::exception& e);
