#pragma once
// The main window's file operations. For now: the project stream, which
// holds the masking state of one photograph (a header naming the format, its
// version and the photograph, then the masking model's state as one variant
// map).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class FileHandlerHost;
class GmModel;
class MaskingStateStore;
class QFileDevice;
class QWidget;

class FileHandler : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kProjectMagic = 0x08E11602;
    static constexpr quint32 kProjectVersion = 11;

    // The masking model is reached through its state store; message boxes
    // have the given widget (the main window) as parent.
    explicit FileHandler(MaskingStateStore& model, QWidget* window = nullptr);
    // The main window's handler: the host is the main window (parent of the
    // dialogs, its questions and status bar), the model the masking model.
    // The last one made is the one instance().
    FileHandler(FileHandlerHost& host, GmModel& model);
    ~FileHandler() override;

    // The main window's handler, or null.
    static FileHandler* instance();

    const QList<int>& readableVersions() const { return m_readableVersions; }
    // The description of the current project kind, named in the loader's messages.
    QString projectDescription() const { return m_projectDescription; }
    QString projectFileName() const { return m_projectFileName; }

public slots:
    // Writes the stream at the device's current position; false when the
    // writing failed (a full disk, a device error), which the caller reports.
    bool saveProject(QFileDevice& file);
    // Writes the stream as the named file, whole or not at all.
    bool saveProject(const QString& fileName);
    // Reads the stream from the device's current position and, when every
    // part of it is sound, closes the current photograph and restores the
    // state; true when the model was restored. A refused stream leaves the
    // model as it was and says why in a warning box.
    bool loadProject(QFileDevice& file);

private:
    bool writeProject(QFileDevice& file);
    bool readProject(QFileDevice& file);
    void warn(const QString& text) const;

    // The window dialogs are parented to: the host's, else the given one.
    QWidget* dialogParent() const;

    MaskingStateStore& m_model;
    GmModel* m_gmModel = nullptr;
    FileHandlerHost* m_host = nullptr;
    QPointer<QWidget> m_window;
    QList<int> m_readableVersions;
    QString m_projectDescription;
    QString m_projectFileName;
};
