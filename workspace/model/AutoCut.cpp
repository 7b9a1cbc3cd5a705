/*
 * Keeps one cut-out command pending and replaces it at each new request. The command's destroyed
 * signal, however it ends, returns the state to Idle, so one busy period spans a whole chain of
 * replacements.
 */
#include "model/AutoCut.h"

#include "model/GenerateMaskCommand.h"
#include "model/GmModel.h"
#include "model/ZorvecThread.h"

AutoCut::AutoCut(GmModel* model) : m_model(model) {}

AutoCut::~AutoCut()
{
    if (m_pendingCut) disconnect(m_pendingCut, nullptr, this, nullptr);
}

void AutoCut::cutoutNeededSlot()
{
    ZorvecThread* thread = ZorvecThread::instance();
    if (!m_model || !m_model->photo() || !thread || !thread->open) return;
    if (m_state == Idle) {
        m_state = Busy;
        emit busyStateChangedTo(true);
    } else if (m_pendingCut) {
        ZvCmdGenerateMask* superseded = m_pendingCut;
        // Disconnected before cancelling: if the old command is deleted, its destroyed signal
        // would otherwise report Idle although a replacement is about to be submitted.
        disconnect(superseded, &QObject::destroyed, this, &AutoCut::cutoutCmdFinishedSlot);
        thread->cancelCommand(superseded);
    }
    auto* command = new ZvCmdGenerateMask(m_model);
    // Connected before it is submitted: an idle thread may prepare, finish
    // and delete it inside submit.
    connect(command, &QObject::destroyed, this, &AutoCut::cutoutCmdFinishedSlot);
    m_pendingCut = command;
    thread->submit(command, ZorvecThread::Normal);
}

void AutoCut::cutoutCmdFinishedSlot()
{
    if (m_state != Busy) return;
    m_state = Idle;
    m_pendingCut = nullptr;
    emit busyStateChangedTo(false);
}
