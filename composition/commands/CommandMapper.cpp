/*
 * Keeps one factory per sender and owns it; a sender's signal reaches map(), which looks up the
 * factory and runs a fresh command.
 */
#include "commands/CommandMapper.h"

#include "log/Log.h"

#include <exception>
#include <memory>

CommandMapper::~CommandMapper()
{
    qDeleteAll(m_factories);
}

CommandMapper* CommandMapper::instance()
{
    static CommandMapper mapper;
    return &mapper;
}

void CommandMapper::bind(QObject* sender, CommandFactoryInterface* factory)
{
    if (!sender) {
        delete factory;
        return;
    }
    // Rebinding frees the old factory; for a new sender this deletes null, which does nothing.
    delete m_factories.value(sender, nullptr);
    m_factories.insert(sender, factory);
    // Without UniqueConnection, a sender bound twice would run its command twice per click.
    if (qobject_cast<QAction*>(sender))
        connect(sender, SIGNAL(triggered()), this, SLOT(map()), Qt::UniqueConnection);
    else if (qobject_cast<QAbstractButton*>(sender))
        connect(sender, SIGNAL(clicked()), this, SLOT(map()), Qt::UniqueConnection);
}

void CommandMapper::map()
{
    CommandFactoryInterface* factory = m_factories.value(sender(), nullptr);
    if (!factory) return;
    const std::unique_ptr<Command> command(factory->create());
    // Exceptions are logged here so they don't escape into Qt's signal delivery.
    try {
        command->execute();
    } catch (const std::exception& e) {
        logStream() << "Command failed: " << e.what();
        logEndLine();
    } catch (...) {
        logStream() << "Command failed";
        logEndLine();
    }
}
