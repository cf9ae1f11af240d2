// Code page 936 bytes to and from Qt's text: the one crossing, used by every widget that shows or
// takes the window's text.
#pragma once

#include <QString>

#include "text/text.h"

namespace tovik {

QString ToQString(const Text& text);
Text FromQString(const QString& string);

}  // namespace tovik
