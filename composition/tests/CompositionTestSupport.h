#pragma once
// Helpers shared by the composition's tests.

#include "testing/WaitUntil.h"

#include <QImage>

#include <cstdlib>

inline bool nearColour(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}
