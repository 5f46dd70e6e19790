// Tournaments: many matches between programs, planned (plan.h), played on
// several threads (play.h), kept (results.h), counted into standings
// (standings.h), put into words (words.h) and into JSON (record.h).
//
// Nothing here touches files, clocks or a screen: callers read or compile
// the programs and show the results.
#pragma once

#include "plan.h"
#include "play.h"
#include "record.h"
#include "results.h"
#include "standings.h"
#include "words.h"
