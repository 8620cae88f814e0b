// The look and layout of the main window: the player bar laid out for its
// width, the seek bars' placement and the colours.
#include "mainwin/MainWin.h"

namespace orv {

std::function<void()> TORVEWin::CloseSplash;

void TORVEWin::BuildCommandControls() { RegisterFormCommands(Commands()); }

void TORVEWin::RelayoutPlayerBar() {}

}  // namespace orv
