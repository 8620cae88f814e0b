/*
 * Fills a pin window from the player and runs it modally from the stack, so the call returns only
 * once the window has closed.
 */
#include "player/PlayerPinInfo.h"

#include <QPushButton>

#include "filters/PinInfoWin.h"
#include "player/PlayerFilterChoice.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

void ShowPinInfo(SDXMediaPlayClass& player, QWidget* owner) {
  TDXFiltersPinInfoWin window(owner);
  window.Player = PinInfoViewOf(player);
  // Texts: 0 the separator, 7 "Filter", 16 "Close".
  window.setWindowTitle(player.Texts[7] + player.Texts[0] + QStringLiteral("Pin Info"));
  // An empty text leaves the button's own caption.
  if (window.BtnOk && !player.Texts[16].isEmpty()) window.BtnOk->setText(player.Texts[16]);
  window.ShowGraphInfo();
  window.exec();
}

}  // namespace orv
