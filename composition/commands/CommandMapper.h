#pragma once
// Binds actions and buttons to command classes: when a bound sender fires, a
// new command of its class is made, executed and deleted.

#include "commands/Command.h"

#include <QAbstractButton>
#include <QAction>
#include <QMap>
#include <QObject>

class CommandMapper : public QObject {
    Q_OBJECT
public:
    CommandMapper() = default;
    ~CommandMapper() override;

    static CommandMapper* instance();

    // Binds the sender's triggered() (an action) or clicked() (a button) to
    // commands of class T; a sender bound again gets the new class.
    template <typename T>
    void addMapping(QObject* sender)
    {
        bind(sender, new CommandFactory<T>);
    }

    bool isMapped(QObject* sender) const { return m_factories.contains(sender); }

private slots:
    void map();

private:
    void bind(QObject* sender, CommandFactoryInterface* factory);

    QMap<QObject*, CommandFactoryInterface*> m_factories;
};
