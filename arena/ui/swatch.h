// Small colour samples for lists of players: every window that lists
// players puts one before each name, so that a player's colour in the
// memory picture can be matched to its name at a glance.
#pragma once

#include <QIcon>
#include <QStringList>
#include <QString>

#include "arena.h"

namespace kv {

// A square of colour with a grey border, so that black and white show on
// any background. size is the side in pixels.
QIcon SwatchIcon(TColor color, int size = 12);

// The colour of the index-th player added without a colour of its own
// (a program named on the command line or dropped on the player list): the
// engine's default palette, the colours kravlon-run draws with, then round
// again.
TColor DefaultPlayerColor(int index);

// The colour as rich text: the name in the player's colour on a background
// it shows on (black, the colour of empty memory, or white for dark
// colours). The name is escaped.
QString ColoredName(const QString& name, TColor color);

}  // namespace kv
