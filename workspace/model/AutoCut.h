#pragma once
// Keeps the cut-out current: every status or blend-ratio change cancels the
// generation asked for before and asks for a new one, so the latest wins.

#include <QObject>
#include <QPointer>

class GmModel;
#include "model/GenerateMaskCommand.h"

class AutoCut : public QObject {
    Q_OBJECT
public:
    enum State { Idle = 0, Busy = 1 };

    explicit AutoCut(GmModel* model);
    ~AutoCut() override;

    State state() const { return m_state; }
    ZvCmdGenerateMask* pendingCut() const { return m_pendingCut; }

signals:
    void busyStateChangedTo(bool isBusy);

public slots:
    void cutoutNeededSlot();

private slots:
    void cutoutCmdFinishedSlot();

private:
    GmModel* m_model;
    State m_state = Idle;
    QPointer<ZvCmdGenerateMask> m_pendingCut;
};
