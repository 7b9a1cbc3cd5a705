#pragma once
// The program's small tool windows (navigator, property panel). A sub-window
// floats as a tool window or sits docked in the FakeDock column beside the
// work tabs, with a title bar of its own. It decides for itself whether it is
// shown: the user must have it open and the current work tab must be one of
// its tabs.

#include "windows/ImageView.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

class FakeDock;
class QAction;
class QKeyEvent;
class QLabel;

// A title-bar button like a dock widget's: a raised panel only while hovered.
class TitleButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TitleButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The title bar of a docked sub-window: its title and a close button.
class TitleWidget : public QWidget {
    Q_OBJECT
public:
    explicit TitleWidget(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const;
    TitleButton* closeButton() const { return m_button; }

private:
    QLabel* m_label = nullptr;
    TitleButton* m_button = nullptr;
};

class GmSubWindowLayout : public QVBoxLayout {
    Q_OBJECT
public:
    using QVBoxLayout::QVBoxLayout;
};

class GmSubWindow : public QWidget {
    Q_OBJECT
public:
    GmSubWindow(const QString& title, QWidget* parent, QWidget* menuHost = nullptr,
                const QString& shortcut = QString());
    ~GmSubWindow() override;

    virtual void setFloating(bool floating, bool restoring);
    // The tabs on which the window may be shown (ImageView::ViewTab bits).
    virtual int viewTabs() const { return 0x3F; }

    void setWidget(QWidget* content);
    QWidget* widget() const { return m_content; }
    void updateVisibility();
    void setResizable(bool resizable);
    bool isResizable() const { return m_resizable; }
    QByteArray saveState();

    bool userOpen() const { return m_userOpen; }
    void setUserOpen(bool open) { m_userOpen = open; }
    FakeDock* dock() const { return m_dock; }
    void setDock(FakeDock* dock) { m_dock = dock; }
    QAction* toggleAction() const { return m_toggleAction; }
    TitleWidget* titleBar() const { return m_titleBar; }
    QByteArray savedGeometry() const { return m_savedGeometry; }

signals:
    void visibilityChanged();
    void escapeKeyPressed(QKeyEvent* event);

public slots:
    void userShow();
    void viewTabChangedSlot(ImageView::ViewTab tab);

private slots:
    void toggleViewSlot(bool open);
    void closeViewSlot();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool isFloating() const { return isWindow(); }

    QWidget* m_floatParent = nullptr;
    QPointer<FakeDock> m_dock;
    GmSubWindowLayout* m_layout = nullptr;
    TitleWidget* m_titleBar = nullptr;
    QWidget* m_content = nullptr;
    bool m_userOpen = false;
    bool m_resizable = false;
    QAction* m_toggleAction = nullptr;
    QByteArray m_savedGeometry;
};

// The column beside the work tabs that holds docked sub-windows. It is shown
// only while one of them is visible.
class FakeDock : public QWidget {
    Q_OBJECT
public:
    FakeDock();
    ~FakeDock() override;
    QSize sizeHint() const override { return minimumSizeHint(); }

    void addWindow(GmSubWindow* window);
    void removeWindow(GmSubWindow* window);

public slots:
    void childVisibilityChanged();

private:
    QVBoxLayout* m_layout = nullptr;
};
