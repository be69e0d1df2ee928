#pragma once
// Special folders, folder creation, the names a folder holds and the log-on user name.
#include <QByteArray>
#include <QString>

#include <vector>

// The user's roaming application-data folder (on Linux the generic data location,
// ~/.local/share or $XDG_DATA_HOME). Returns true; raises EkFile
// "Unable to locate AppData\Roaming folder." when it cannot be located: no absolute
// path is known for it, or the path leads through something that is not a folder
// (a home that is a plain file, say). The folder itself need not exist yet.
bool kGetAppDataRoaming(QString& AMyAppDataRoaming);

// The user's documents folder, located as above. Returns true; raises EkFile
// "Unable to locate Documents folder." when it cannot be located.
bool kGetMyDocuments(QString& AMyDocuments);

// Creates the folder with every missing parent. True when the folder exists
// afterwards; false, never an exception, otherwise (an empty name included).
bool kForceDirectories(const QString& ADirectoryName);

// The names in the folder open as the descriptor aFolder (which stays open), "." and ".." left
// out; empty when it cannot be read.
std::vector<QByteArray> kNamesInFolder(int aFolder);

// The log-on name of the user running the program: the password database's entry
// for the effective user, else $USER, else "Unknown". Never raises.
QString kGetCurrentWindowsUser();

namespace files_misc_detail {
// The choice kGetCurrentWindowsUser makes from what it could read (nullptr when the
// password database gave no entry).
QString chooseUserName(const char* aPasswdName, const QByteArray& aEnvUser);
} // namespace files_misc_detail
