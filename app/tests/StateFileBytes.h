#pragma once
// The bytes of a cut-out's saved masking state, as its file holds them.

#include "flow/SavedCutoutState.h"

#include <QByteArray>

inline QByteArray fileBytes(SavedCutoutState* state)
{
    if (!state->open()) return {};
    state->seek(0);
    const QByteArray bytes = state->readAll();
    state->close();
    return bytes;
}
