// Program start of the arena: the match state and the four windows, made in
// the order main window, About, New Game, Results, so that the main window's
// FormCreate has set the option defaults before New Game copies them into
// its controls; then the Breakpoints window and the view windows.
#pragma once

#include <memory>

#include "arena.h"

namespace kv {

class TfrmAbout;
class TfrmBreakpoints;
class TfrmMain;
class TfrmNew;
class TfrmResult;

class TArenaProgram {
 public:
  TArenaProgram();
  ~TArenaProgram();

  // Declared first, so it outlives the windows that point into it.
  std::unique_ptr<TArena> Arena;
  std::unique_ptr<TfrmMain> frmMain;
  // The dialogs are owned by the main window and go with it.
  TfrmAbout* frmAbout = nullptr;
  TfrmNew* frmNew = nullptr;
  TfrmResult* frmResult = nullptr;
  TfrmBreakpoints* frmBreakpoints = nullptr;
};

}  // namespace kv
