#pragma once
// One named colour setting of the masking workspace: the current colour with
// a default and a committed value, kept under "Colors/" + name when persistent.

#include <QColor>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

class GmColor : public QObject {
    Q_OBJECT
public:
    // persist 1: loads the stored colour now and stores the colour when destroyed.
    GmColor(const QString& name, const QString& description, int persist, const QColor& defaultColour);
    // From a saved map; reads no settings.
    explicit GmColor(const QVariantMap& saved);
    ~GmColor() override;

    QVariant save() const;

    QColor colour() const { return m_colour; }
    QColor defaultColour() const { return m_defaultColour; }
    QColor committedColour() const { return m_committedColour; }
    QString name() const { return m_name; }
    QString description() const { return m_description; }
    int persist() const { return m_persist; }

    static QString settingsKey(const QString& name) { return QStringLiteral("Colors/") + name; }

signals:
    void colorChanged(QColor colour);

public slots:
    void restoreDefaultSlot();
    void revertChangeSlot();
    void commitChangeSlot();

private slots:
    void changeColorSlot();

private:
    void setColour(const QColor& colour);

    QColor m_colour;
    QColor m_defaultColour;
    QColor m_committedColour;
    QString m_name;
    QString m_description;
    QSettings m_settings;
    int m_persist = 0;
};
