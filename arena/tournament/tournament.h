// Tournaments: many matches between programs, planned (plan.h) with the
// programs placed as the placement options say (placement.h), played on
// several threads (play.h), kept (results.h), counted into standings
// (standings.h), put into words (words.h), into JSON (record.h), into a
// journal's lines (journal.h), shared out among processes (share.h) and
// reported (report.h).
//
// Nothing here touches files, clocks or a screen: callers read or compile
// the programs and show the results.
#pragma once

#include "journal.h"
#include "placement.h"
#include "plan.h"
#include "play.h"
#include "record.h"
#include "report.h"
#include "results.h"
#include "share.h"
#include "standings.h"
#include "words.h"
