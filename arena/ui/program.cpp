/*
 * Builds the match state and the main window, then the child windows with frmMain as their parent,
 * handing frmMain a pointer to each of the four dialogs once it exists.
 */
#include "program.h"

#include "uAbout.h"
#include "uBreakpoints.h"
#include "uMain.h"
#include "uNew.h"
#include "uResult.h"
#include "uEvolve.h"
#include "travel.h"
#include "uTournament.h"
#include "views.h"

namespace kv {

TArenaProgram::TArenaProgram() : Arena(std::make_unique<TArena>()) {
  frmMain = std::make_unique<TfrmMain>(*Arena);
  frmAbout = new TfrmAbout(frmMain.get());
  frmNew = new TfrmNew(*Arena, *frmMain, frmMain.get());
  frmResult = new TfrmResult(*Arena, frmMain.get());
  frmMain->frmAbout = frmAbout;
  frmMain->frmNew = frmNew;
  frmMain->frmResult = frmResult;
  frmBreakpoints = new TfrmBreakpoints(*Arena, *frmMain, frmMain.get());
  frmMain->frmBreakpoints = frmBreakpoints;
  InstallTravel(*frmMain, *InstallViewWindows(*frmMain));
  InstallTournamentWindow(*frmMain);
  InstallEvolveWindow(*frmMain);
}

// Defaulted here because unique_ptr needs the complete TfrmMain to delete it.
TArenaProgram::~TArenaProgram() = default;

}  // namespace kv
