// The main window and the application object that runs it: the start mode,
// the pictures a host program hands over and the check actions reach the
// window through the application interface.

#include "MainWindowFixture.h"
#include "mainwindow/MainWindowApp.h"

#include <QAction>
#include <QMenu>

using namespace mwtest;

namespace {

// An application object as a host program's run would have it.
class HostedRun : public MainWindowApp {
public:
    HostedRun(int mode, const QImage& picture) : m_mode(mode), m_picture(picture) { install(this); }
    ~HostedRun() override { install(nullptr); }

    int mode() const override { return m_mode; }
    QImage* hostedImage() override { return m_picture.isNull() ? nullptr : &m_picture; }
    QImage* hostedSecondImage() override { return nullptr; }
    WebChecks* webChecks() const override { return nullptr; }
    bool newsAvailable() const override { return false; }
    void connectCheckActions(QAction* updates, QAction* news) override
    {
        updateAction = updates;
        newsAction = news;
    }
    void connectFileOpenRequests(QObject*, std::function<void(const QString&)> open) override
    {
        openRequest = std::move(open);
    }

    QAction* updateAction = nullptr;
    QAction* newsAction = nullptr;
    std::function<void(const QString&)> openRequest;

private:
    int m_mode;
    QImage m_picture;
};

}  // namespace

// The window is made while a host program's run is installed.
class HostedMainWindowTest : public MainWindowTest {
protected:
    const QImage picture = blockPhoto();
    HostedRun run{2, picture};

    void TearDown() override
    {
        SnSourceImage* photo = model()->photo();
        SnSourceImage* cutout = model()->cutoutImage();
        MainWindowTest::TearDown();
        // In a hosted run the model leaves the photograph and its cut-out to
        // the host's side: this host lets them go once the window and the
        // model have.
        delete photo;
        delete cutout;
    }
};

TEST_F(HostedMainWindowTest, AHostedRunOpensTheHostsPictureAndOffersSaveAndApply)
{
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(QSize(model()->photo()->width(), model()->photo()->height()), picture.size());
    EXPECT_EQ(window->startMode(), 2);
    EXPECT_TRUE(menuTexts(window->menus().at(0)).contains(QStringLiteral("&Save and Apply")));
    // The window hands its check actions and its file handling to the application.
    EXPECT_EQ(run.updateAction, window->action(QStringLiteral("&Check for Updates")));
    EXPECT_EQ(run.newsAction, nullptr);
    EXPECT_TRUE(bool(run.openRequest));
}

TEST_F(MainWindowTest, WithoutAnApplicationTheWindowRunsStandAlone)
{
    ASSERT_EQ(MainWindowApp::instance(), nullptr);
    EXPECT_EQ(window->startMode(), 0);
    EXPECT_FALSE(menuTexts(window->menus().at(0)).contains(QStringLiteral("&Save and Apply")));
    EXPECT_EQ(model()->photo(), nullptr);
}
