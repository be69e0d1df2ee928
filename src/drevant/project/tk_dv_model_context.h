#pragma once
// What a logging project needs of the program's model that owns it: the log-format library
// its log format is matched against when an older project is read, where a backup shows its
// progress, and the name of the person logging. The model implements it; tests implement it
// with small stand-ins.
#include <QString>

class TkArchiveProgress;
class TkLogFormatContainer;

class TkDVModelContext {
public:
    virtual ~TkDVModelContext() = default;

    // The model's log-format library; nullptr when there is none.
    virtual TkLogFormatContainer* LogFormatLibrary() const = 0;
    // Where a backup shows its progress; nullptr runs it silently on the calling thread.
    virtual TkArchiveProgress* BackupProgress() const { return nullptr; }
    // The name stamped on created and changed elements; empty when none is known.
    virtual QString CurrentUserName() const = 0;
};
