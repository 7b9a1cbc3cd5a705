#pragma once
// The output file type chosen for the final picture (JPEG, PNG or PDF), shown
// by any combo boxes registered with it.

#include <QComboBox>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class BlingOutputHandler : public QObject {
    Q_OBJECT
public:
    BlingOutputHandler();
    static BlingOutputHandler* instance();

    int fileType() const { return m_fileType; }
    const QList<QString>& typeNames() const { return m_typeNames; }
    void registerComboBox(QComboBox* box);
    // Shows the current type in every registered box (their signals blocked);
    // boxes that have gone are dropped.
    void updateComboBoxes();

signals:
    void fileTypeChanged();

public slots:
    void fileTypeChoosen(int ft);

private:
    QList<QPointer<QComboBox>> m_comboBoxes;
    QList<QString> m_typeNames{QStringLiteral("JPG"), QStringLiteral("PNG"), QStringLiteral("PDF")};
    int m_fileType = 0;
};
