#pragma once
// One-shot commands: made, executed at once and deleted by whoever ran them.
// There is no undo and no queue.

class Command {
public:
    virtual ~Command() = default;
    virtual void execute() = 0;
};

class CommandFactoryInterface {
public:
    virtual ~CommandFactoryInterface() = default;
    // A new command, owned by the caller.
    virtual Command* create() = 0;
};

template <typename T>
class CommandFactory : public CommandFactoryInterface {
public:
    Command* create() override { return new T; }
};
