#pragma once
// Restoring an archive into a folder (TkArchiver::RestoreToFolder says what a restore
// promises), and finishing the restores that were stopped, for whoever opens what such a folder
// holds before the next restore into it would have finished them.
#include "core/tk_archive_progress.h"

#include <QString>

// Restores the entries of aArchive that aExclusionMask leaves into aTargetFolder, reporting
// the fraction done through aReport; see TkArchiver::RestoreToFolder.
void kRestoreArchive(const QString& aArchive, const QString& aTargetFolder,
                     const QString& aExclusionMask, const TkArchiveProgress::Report& aReport);

// Finishes what restores into aFolder that were stopped (killed) left, as each one's journal
// says: the files it was putting in place take their places, or, where it was undoing or the
// folder no longer takes them all, the files it replaced are put back; then what it left beside
// the folder goes. Restores at work (held by a live process, this one included) are left
// alone, and so is what a restore into another folder of that name left. Raises EkFile
// "Cannot finish the restore into \"<folder>\" that was stopped." with the cause when one can
// be neither finished nor undone (its journal is damaged, or files it replaced cannot be put
// back); what it left then stays.
void kFinishStoppedRestores(const QString& aFolder);
