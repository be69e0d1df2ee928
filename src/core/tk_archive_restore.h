#pragma once
// Restoring an archive into a folder: TkArchiver::RestoreToFolder, which says what a restore
// promises, runs it.
#include "core/tk_archive_progress.h"

#include <QString>

// Restores the entries of aArchive that aExclusionMask leaves into aTargetFolder, reporting
// the fraction done through aReport; see TkArchiver::RestoreToFolder.
void kRestoreArchive(const QString& aArchive, const QString& aTargetFolder,
                     const QString& aExclusionMask, const TkArchiveProgress::Report& aReport);
