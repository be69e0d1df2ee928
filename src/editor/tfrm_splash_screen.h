#pragma once
// The splash picture shown modally at start-up. It closes itself five seconds
// after it was made, whatever the user does; the main window is made only then.
#include <QDialog>
#include <QPixmap>

class QLabel;
class QTimer;

class Tfrm_SplashScreen : public QDialog {
    Q_OBJECT
public:
    static constexpr int kShowMilliseconds = 5000;

    explicit Tfrm_SplashScreen(QWidget* parent = nullptr);
    ~Tfrm_SplashScreen() override;

    QTimer* Timer() const { return fTimer; }
    // Stops the timer, hides the splash and ends its modal loop.
    void onTimer();

    // The picture (634 x 249), drawn for the program.
    static QPixmap SplashPicture();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool fActivated = false;
    bool fTimedOut = false;
    QTimer* fTimer = nullptr;
    QLabel* fPicture = nullptr;
};
