#pragma once
// The main window. For now a plain window with the product's title that
// reports problem reports left by an earlier crash; it closes in one pass.

#include <QMainWindow>

class SnMainWindow : public QMainWindow {
    Q_OBJECT
public:
    SnMainWindow();

    // Gathers crash dumps of earlier runs into the "Event" folder and tells the user.
    void checkProblemReports();

protected:
    void closeEvent(QCloseEvent* event) override;
};
