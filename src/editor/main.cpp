// The program: the exception report is installed first, the splash shows for five
// seconds, then the main window runs until it is closed.
#include "editor/editor_icons.h"
#include "editor/quillon_application.h"
#include "editor/tfrm_jcl_exception.h"
#include "editor/tfrm_main.h"
#include "editor/tfrm_splash_screen.h"

int main(int argc, char** argv)
{
    QuillonApplication application(argc, argv);
    kSetApplicationIdentity();
    QApplication::setWindowIcon(kEditorIcon(TkEditorIcon::TreeLogFormat));
    InitializeHandler();

    {
        Tfrm_SplashScreen splash;
        splash.exec();
    }

    Tfrm_Main mainWindow;
    mainWindow.show();
    const int result = QCoreApplication::exec();
    UnInitializeHandler();
    return result;
}
