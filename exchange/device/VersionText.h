// Version texts ("1.10.0.0") compared as versions: part by part on the "."-separated parts,
// numbers by value, so "1.10.0.0" is newer than "1.9.0.0". A part that is not a number sorts
// after every number and compares with other such parts as text without regard to case;
// missing and empty parts count as 0. The handheld software checks of the cable and wireless links both
// use it.
#pragma once

#include <QString>

// Below 0 when a is older than b, 0 when they are the same version, above 0 when newer.
int CompareVersionText(const QString& a, const QString& b);
