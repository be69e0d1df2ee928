#pragma once
// What the harnesses of logging project files share: a project filled through the model (the
// seeds and the base file the edit scripts work on are made from it), and file helpers.
#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class EkException;
class TkDVProject;
class TkDVProjectContainer;

namespace fuzz {

class MemoryWatch;

// Gives a project with its file name set a log format, a photograph (written into aFolder/in)
// on a scaled tray with segments, a core block, a spacer, structures, a point item, end points,
// a discrete interval, a free item, two surveys (one with stations) and a collar. variant picks
// names, positions and values.
void fillProject(TkDVProject& aProject, const QString& aFolder, int aVariant);

// A project file made through the model in a folder of its own under the work folder: empty, or
// filled (fillProject); its bytes.
QByteArray dvProjectFile(bool aFilled, int aVariant);

// The record of a filled project, as an older program version stored a whole project in its
// file (the current version of the record).
QByteArray dvOlderRecord(int aVariant);

// Opens aFile as a user does (the container's open); true when it opened. When it is refused,
// memory stayed near the input's size and the file holds aBytes still, as aRefused checks what
// else the refusal must leave as it was; false then.
bool openOrRefuse(TkDVProjectContainer& aContainer, const QString& aFile, const QByteArray& aBytes,
                  const MemoryWatch& aMemory,
                  const std::function<void(const EkException&)>& aRefused);

// What a project holds: its record, with its archive name (which travels in the record but is
// not stored in the project's file) set to one fixed name first, and the records of its parts,
// each named ("segment 3": the log format, each image, item and survey), for telling where
// two projects differ.
struct DVContent {
    QByteArray record;
    std::vector<std::pair<QString, QByteArray>> parts;
};
DVContent dvContent(TkDVProject& aProject);
// Fails aProperty, naming the first part that differs, unless the two are the same.
void checkSameProject(const DVContent& aExpected, const DVContent& aActual, const char* aProperty);

// Where two records first differ, for failure messages.
QString describeBytes(const QByteArray& aExpected, const QByteArray& aActual);

// Empties aFolder (files, hidden ones too, and subfolders) and makes sure it exists.
void clearFolder(const QString& aFolder);

} // namespace fuzz
