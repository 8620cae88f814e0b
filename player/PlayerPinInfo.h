#pragma once
// The pin window of a player's running graph, shown modally.
class QWidget;

namespace orv {

class SDXMediaPlayClass;

// Opens the "Pin Info" window for the player's graph, captioned with the
// player's texts, and frees it after it closes.
void ShowPinInfo(SDXMediaPlayClass& player, QWidget* owner);

}  // namespace orv
