#pragma once
// Value types that the masking state stores by name: a QPolygonF travels as
// the user type "QPolygonF" and a QPainterPath as "QPainterPath", so that the
// state reads back the same in every version of its stream.

#include <QMetaType>
#include <QPainterPath>

Q_DECLARE_METATYPE(QPainterPath)

// Registers the named types; call before a state is read or written.
void registerStateMetaTypes();
