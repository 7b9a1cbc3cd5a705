#pragma once
// The ways a picture comes into the real main window, for the tests that
// bring one picture in by each of them: named on the command line, chosen
// with "Add Cut-out...", dropped as a local file, fetched from its address,
// dropped as another program's image data, chosen as the backdrop.

#include "DecodeWatch.h"
#include "files/FileHandler.h"
#include "files/PhotographPrefetch.h"
#include "panels/CanvasSettings.h"

#include <QAction>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>

#include <optional>

namespace mwtest {

enum class Way { CommandLine, AddCutout, LocalDrop, Fetched, ImageData, Backdrop };

// Every way, "Add Cut-out..." first: it is offered on the composition tab,
// where the window starts.
inline constexpr Way kEveryWay[] = {Way::AddCutout, Way::CommandLine, Way::LocalDrop,
                                    Way::Fetched,   Way::ImageData,   Way::Backdrop};

inline const char* wayName(Way way)
{
    switch (way) {
    case Way::CommandLine: return "command line";
    case Way::AddCutout: return "Add Cut-out...";
    case Way::LocalDrop: return "local drop";
    case Way::Fetched: return "fetched address";
    case Way::ImageData: return "dropped image data";
    case Way::Backdrop: return "backdrop";
    }
    return "";
}

// A drop from another program that carries a picture's bytes, as Qt hands
// it over: the bytes under their type, and the picture decoded from them
// only when one asks for image data.
class ImageDataDrop : public QMimeData {
public:
    ImageDataDrop(const QString& type, const QByteArray& bytes) : m_type(type), m_bytes(bytes) {}
    QStringList formats() const override { return {m_type}; }
    bool hasFormat(const QString& format) const override
    {
        return format == m_type || format == QLatin1String("application/x-qt-image");
    }

protected:
    QVariant retrieveData(const QString& format, QMetaType) const override
    {
        if (format == m_type) return m_bytes;
        if (format == QLatin1String("application/x-qt-image")) return QImage::fromData(m_bytes);
        return QVariant();
    }

private:
    QString m_type;
    QByteArray m_bytes;
};

class WaysInTest : public MainWindowTest {
protected:
    // Brings the picture in that way: the file (its bytes, of that type, for
    // image data), or its address; the open dialog answered with the file,
    // then the box that follows, when given, with boxAnswer. For the
    // backdrop, the picture the canvas settings took; null otherwise.
    QImage bringIn(Way way, const QString& file, const QUrl& address = QUrl(), const QString& type = QString(),
                   QMessageBox::StandardButton boxAnswer = QMessageBox::NoButton)
    {
        if (way == Way::AddCutout || way == Way::Backdrop) prompt.answerFile(file);
        if (boxAnswer != QMessageBox::NoButton) prompt.answerButton(boxAnswer);
        switch (way) {
        case Way::CommandLine:
            prefetch.emplace(file);
            window->fileHandler()->loadFile(file);
            break;
        case Way::AddCutout: window->action(QStringLiteral("Add &Cut-out..."))->trigger(); break;
        case Way::LocalDrop: EXPECT_TRUE(dropOnComposition(window, {QUrl::fromLocalFile(file)})); break;
        case Way::Fetched: EXPECT_TRUE(dropOnComposition(window, {address})); break;
        case Way::ImageData: {
            QFile in(file);
            EXPECT_TRUE(in.open(QIODevice::ReadOnly));
            ImageDataDrop data(type, in.readAll());
            EXPECT_TRUE(dropOnComposition(window, data));
            break;
        }
        case Way::Backdrop: {
            CanvasSettings settings(window);
            settings.form().setImagePushButton->click();
            return settings.backdrop().toImage();
        }
        }
        return QImage();
    }

    // Puts the window back as each case finds it: the composition tab (the
    // user's Cancel leaves the masking tab, and its photograph), nothing open
    // and nothing read ahead, the engine idle.
    void backToStart()
    {
        if (currentTab() == int(ImageView::CutOutTab)) {
            QAction* cancel = window->action(QStringLiteral("Cancel"));
            ASSERT_TRUE(cancel && cancel->isEnabled());
            cancel->trigger();
        }
        model()->closeImage();
        prefetch.reset();
        ASSERT_EQ(currentTab(), int(ImageView::BlingTab));
        ASSERT_TRUE(waitIdle(thread()));
    }

    // Writes a file of the test's folder; its path.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    }

    QTemporaryDir dir;
    std::optional<PhotographPrefetch> prefetch;
};

}  // namespace mwtest
